// A browser page's frame on its way into the native view: from the host
// link's reader thread handing it over to the frame installed as the page's
// picture on the main thread, and the paint of that picture into a
// 1280 × 800 view. Needs a display (run under xvfb-run).

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/browser_view.hpp"

namespace {

namespace browser = tarn::browser;
using tarn::shell::ViewFrameSink;
using tarn::shell::ViewRegistry;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 800;

browser::PageFrame page_frame() {
  return browser::PageFrame{1, kWidth, kHeight,
                            browser::frame_pixels(std::vector<std::uint8_t>(std::size_t{4} * kWidth * kHeight, 0x80))};
}

// Stands in for the host link's reader: pushes each frame it is handed.
class Reader {
 public:
  explicit Reader(ViewFrameSink& sink) : sink_(sink), thread_([this] { run(); }) {}
  ~Reader() {
    {
      std::lock_guard hold(lock_);
      stop_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  void hand(browser::PageFrame frame) {
    {
      std::lock_guard hold(lock_);
      frame_ = std::move(frame);
    }
    changed_.notify_one();
  }

 private:
  void run() {
    std::unique_lock hold(lock_);
    while (true) {
      changed_.wait(hold, [&] { return stop_ || frame_; });
      if (stop_) return;
      browser::PageFrame frame = std::move(*frame_);
      frame_.reset();
      hold.unlock();
      sink_.push_frame(std::move(frame));
      hold.lock();
    }
  }
  ViewFrameSink& sink_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::optional<browser::PageFrame> frame_;
  bool stop_ = false;
  std::thread thread_;
};

void BM_FrameIntoView(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display");
    return;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), gtk_label_new("page"), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  auto views = std::make_shared<ViewRegistry>();
  if (!views->show_view(nullptr, GTK_WINDOW(window), "main", 1, {0, 0, kWidth, kHeight})) {
    state.SkipWithError("the view was not built");
    return;
  }
  ViewFrameSink sink(views);
  {
    Reader reader(sink);
    for (auto _ : state) {
      state.PauseTiming();
      browser::PageFrame frame = page_frame();  // the copy out of the host's slot is not ours
      cairo_surface_t* before = views->surface(1);
      state.ResumeTiming();
      reader.hand(std::move(frame));
      while (views->surface(1) == before) g_main_context_iteration(nullptr, TRUE);
    }
  }
  views.reset();
  gtk_widget_destroy(window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}
BENCHMARK(BM_FrameIntoView)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PaintView(benchmark::State& state) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  for (auto _ : state) {
    cairo_t* cr = cairo_create(target);
    tarn::shell::paint_view(cr, frame, 1);
    cairo_destroy(cr);
    cairo_surface_flush(target);
  }
  cairo_surface_destroy(frame);
  cairo_surface_destroy(target);
}
BENCHMARK(BM_PaintView)->Unit(benchmark::kMicrosecond);

}  // namespace
