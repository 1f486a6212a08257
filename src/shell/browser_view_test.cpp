#include "shell/browser_view.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

#include "browser/browser_test_host.hpp"
#include "shell/display_for_tests.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"

// Under LeakSanitizer: what fontconfig (through GTK's text), WebKit's main
// run loop, its JavaScript engine and GTK's accessibility bridge (its libdbus
// connection to the accessibility bus) keep for the life of the process is
// theirs, not ours; Tarn speaks D-Bus only through GIO.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:WTF::RunLoop\nleak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n";
}

namespace tarn::shell {
namespace {

namespace bp = ::browser_protocol;
namespace json = tarn_core::json;

// A window laid out as the shell's are: a vertical box whose first child
// stands in for the web view, with a second child below it.
struct TestWindow {
  TestWindow() {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    web_view = gtk_event_box_new();
    gtk_box_pack_start(GTK_BOX(box), web_view, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_event_box_new(), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
  }
  ~TestWindow() { gtk_widget_destroy(window); }
  GtkWindow* get() const { return GTK_WINDOW(window); }
  std::vector<GtkWidget*> box_children() const {
    std::vector<GtkWidget*> out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(box));
    for (GList* it = children; it != nullptr; it = it->next) out.push_back(GTK_WIDGET(it->data));
    g_list_free(children);
    return out;
  }
  GtkWidget* window;
  GtkWidget* box;
  GtkWidget* web_view;
};

// One pixel colour, B G R A bytes.
constexpr std::uint8_t kRed[4] = {0, 0, 255, 255};

constexpr std::uint8_t kBlue[4] = {255, 0, 0, 255};

browser::PageFrame red_frame(browser::PageNumber page, std::uint32_t width, std::uint32_t height,
                             std::size_t short_by = 0, const std::uint8_t* colour = kRed) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), colour, colour + 4);
  pixels.resize(pixels.size() - short_by);
  return browser::PageFrame{page, width, height, browser::frame_pixels(std::move(pixels))};
}

// The ARGB32 pixel at (x, y) of `surface`, as 0xAARRGGBB.
std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}
constexpr std::uint32_t kDark = 0xFF191919;  // rgb(0.1, 0.1, 0.1)
constexpr std::uint32_t kRedPixel = 0xFFFF0000;

// Draws the view of `label` as its handler does, into a `size` × `size` picture.
cairo_surface_t* draw(const ViewRegistry& views, const std::string& label, int size = 4) {
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(target);
  views.draw(label, views.view(label), cr);
  cairo_destroy(cr);
  return target;
}

void run_pending_main_work() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(BrowserView, TheFirstShowLaysTheViewOverTheWebViewAndLaterShowsOnlyPlaceAndBind) {
  TARN_NEED_DISPLAY();
  TestWindow window;
  ViewRegistry views;
  ASSERT_TRUE(views.show_view(nullptr, window.get(), "main", 1, {10.5, 20, 300.4, 0}));

  GtkWidget* area = views.view("main");
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(GTK_IS_DRAWING_AREA(area));
  GtkWidget* overlay = gtk_widget_get_parent(area);
  ASSERT_TRUE(GTK_IS_OVERLAY(overlay));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(overlay)), window.web_view);
  ASSERT_EQ(window.box_children().size(), 2u);
  EXPECT_EQ(window.box_children().front(), overlay);  // where the web view was
  EXPECT_EQ(gtk_widget_get_halign(area), GTK_ALIGN_START);
  EXPECT_EQ(gtk_widget_get_valign(area), GTK_ALIGN_START);
  EXPECT_TRUE(gtk_widget_get_no_show_all(area));
  EXPECT_TRUE(gtk_widget_get_can_focus(area));
  EXPECT_EQ(gtk_widget_get_events(area) & kViewEventMask, kViewEventMask);
  EXPECT_FALSE(gtk_widget_get_events(area) & GDK_ENTER_NOTIFY_MASK);
  EXPECT_TRUE(gtk_widget_get_visible(area));
  EXPECT_TRUE(gtk_widget_get_visible(window.web_view));
  EXPECT_EQ(gtk_widget_get_margin_start(area), 11);
  EXPECT_EQ(gtk_widget_get_margin_top(area), 20);
  int width = 0, height = 0;
  gtk_widget_get_size_request(area, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(300, 1));
  EXPECT_EQ(views.binding("main")->page, 1u);

  // Another page in the same window: the same widget, placed again and bound anew.
  ASSERT_TRUE(views.show_view(nullptr, window.get(), "main", 2, {-10.5, 5, 640, 480}));
  EXPECT_EQ(views.view("main"), area);
  EXPECT_EQ(window.box_children().size(), 2u);
  EXPECT_EQ(gtk_widget_get_margin_start(area), 0);  // a margin cannot be negative
  gtk_widget_get_size_request(area, &width, &height);
  EXPECT_EQ(std::make_pair(width, height), std::make_pair(640, 480));
  EXPECT_EQ(views.binding("main")->page, 2u);

  // Hiding keeps the widget for the next show; showing the window leaves it hidden.
  views.hide_view(nullptr, "main");
  EXPECT_FALSE(gtk_widget_get_visible(area));
  EXPECT_FALSE(views.binding("main"));
  gtk_widget_show_all(window.window);
  EXPECT_FALSE(gtk_widget_get_visible(area));
  views.hide_view(nullptr, "never-shown");
  EXPECT_FALSE(views.view("never-shown"));
}

TEST(BrowserView, AViewThatCannotBeBuiltSaysWhyAndChangesNothing) {
  TARN_NEED_DISPLAY();
  ViewRegistry views;
  auto missing = views.show_view(nullptr, nullptr, "browser-page-3", 3, {0, 0, 10, 10});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "there is no window browser-page-3");

  GtkWidget* bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto no_box = views.show_view(nullptr, GTK_WINDOW(bare), "bare", 3, {0, 0, 10, 10});
  ASSERT_FALSE(no_box);
  EXPECT_EQ(no_box.error(), "the window bare has no vertical box");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(bare), box);
  auto empty = views.show_view(nullptr, GTK_WINDOW(bare), "bare", 3, {0, 0, 10, 10});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "the window has no webview");
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  EXPECT_EQ(children, nullptr);
  g_list_free(children);
  EXPECT_FALSE(views.view("bare"));
  EXPECT_FALSE(views.binding("bare"));
  gtk_widget_destroy(bare);
}

TEST(BrowserView, AViewPaintsItsPagesNewestFrameUnstretchedOnTheDarkBackground) {
  TARN_NEED_DISPLAY();
  TestWindow window;
  TestWindow other;
  ViewRegistry views;
  ASSERT_TRUE(views.show_view(nullptr, window.get(), "main", 1, {0, 0, 4, 4}));
  ASSERT_TRUE(views.show_view(nullptr, other.get(), "browser-page-1", 1, {0, 0, 4, 4}));

  // No frame yet: only the background.
  cairo_surface_t* picture = draw(views, "main");
  EXPECT_EQ(pixel(picture, 0, 0), kDark);
  cairo_surface_destroy(picture);

  views.install(red_frame(1, 2, 2));
  for (const char* label : {"main", "browser-page-1"}) {
    picture = draw(views, label);
    EXPECT_EQ(pixel(picture, 1, 1), kRedPixel) << label;
    EXPECT_EQ(pixel(picture, 2, 1), kDark) << label;  // a smaller frame is not stretched
    EXPECT_EQ(pixel(picture, 1, 2), kDark) << label;
    cairo_surface_destroy(picture);
  }

  // A frame whose buffer is short is dropped and the picture stays.
  views.install(red_frame(1, 3, 3, 1));
  EXPECT_EQ(cairo_image_surface_get_width(views.surface(1)), 2);

  // The next frame of the same size takes the picture's place.
  views.install(red_frame(1, 2, 2, 0, kBlue));
  picture = draw(views, "main");
  EXPECT_EQ(pixel(picture, 1, 1), 0xFF0000FFu);
  cairo_surface_destroy(picture);
  views.install(red_frame(1, 2, 2));

  // A view bound to another page shows none of this one.
  ASSERT_TRUE(views.show_view(nullptr, other.get(), "browser-page-1", 2, {0, 0, 4, 4}));
  picture = draw(views, "browser-page-1");
  EXPECT_EQ(pixel(picture, 0, 0), kDark);
  cairo_surface_destroy(picture);

  views.drop_page(1);
  EXPECT_EQ(views.surface(1), nullptr);
  picture = draw(views, "main");
  EXPECT_EQ(pixel(picture, 0, 0), kDark);
  cairo_surface_destroy(picture);
}

TEST(BrowserView, AFrameCoversItsSizeOverTheScaleFactorInLogicalPixels) {
  cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4);
  cairo_t* fill = cairo_create(frame);
  cairo_set_source_rgb(fill, 1, 0, 0);
  cairo_paint(fill);
  cairo_destroy(fill);

  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 6, 6);
  cairo_t* cr = cairo_create(target);
  paint_view(cr, frame, 2);
  cairo_destroy(cr);
  EXPECT_EQ(pixel(target, 1, 1), kRedPixel);
  EXPECT_EQ(pixel(target, 2, 2), kDark);
  EXPECT_EQ(pixel(target, 5, 5), kDark);
  cairo_surface_destroy(target);
  cairo_surface_destroy(frame);
}

TEST(BrowserView, TheSinkInstallsOnlyTheNewestFrameOfABurstAndFreesAClosedPage) {
  TARN_NEED_DISPLAY();
  run_pending_main_work();
  TestWindow window;
  auto views = std::make_shared<ViewRegistry>();
  ASSERT_TRUE(views->show_view(nullptr, window.get(), "main", 1, {0, 0, 4, 4}));
  ViewFrameSink sink(views);
  std::thread reader([&] {
    for (std::uint32_t width = 1; width <= 3; ++width) sink.push_frame(red_frame(1, width, 1));
  });
  reader.join();
  run_pending_main_work();
  ASSERT_NE(views->surface(1), nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(views->surface(1)), 3);

  sink.push_frame(red_frame(1, 1, 1));
  sink.drop_page(1);
  run_pending_main_work();
  EXPECT_EQ(views->surface(1), nullptr);

  // Work still queued when the views are gone is dropped.
  sink.push_frame(red_frame(2, 1, 1));
  views.reset();
  run_pending_main_work();
}

// ---- with a browser service over the scripted host ----

// No page has this number; the host reading a command for it shows it has read the ones before.
constexpr browser::PageNumber kMarkPage = 4000000000u;

struct ServiceFixture {
  ServiceFixture() : log_env("TARN_FAKE_HOST_LOG", commands_file.c_str()) {
    service = browser::BrowserService::create(browser::test::lay_fake_engine(test_support::make_temp_dir("home")),
                                              std::make_shared<browser::BrowserEvents>([](auto, auto) {}), nullptr);
  }
  ~ServiceFixture() { service->close_browser(); }

  browser::PageNumber new_page() {
    auto info = service->new_page(browser::PageOwner::workspace("/home/me/repo"), std::nullopt);
    EXPECT_TRUE(info) << (info ? "" : browser::browser_error_message(info.error()));
    return info ? info->id : 0;
  }

  /// The last command of `type` the host read for `page`, as JSON.
  std::string last_command(browser::PageNumber page, std::string_view type) {
    const std::size_t marks = commands_for(kMarkPage, "stop").size();
    EXPECT_TRUE(service->send_page_command(kMarkPage, bp::page_command::Stop{}));
    EXPECT_TRUE(browser::test::eventually([&] { return commands_for(kMarkPage, "stop").size() > marks; }));
    const auto found = commands_for(page, type);
    return found.empty() ? std::string() : found.back();
  }
  std::vector<std::string> commands_for(browser::PageNumber page, std::string_view type) {
    std::vector<std::string> found;
    std::istringstream lines(test_support::read_file(commands_file));
    for (std::string line; std::getline(lines, line);) {
      auto command = json::from_json<bp::HostCommand>(line);
      auto* for_page = command ? std::get_if<bp::host_command::Page>(&*command) : nullptr;
      if (!for_page || for_page->page != page) continue;
      std::string text = json::to_json(for_page->command);
      if (text.find("\"type\":\"" + std::string(type) + "\"") != std::string::npos) found.push_back(text);
    }
    return found;
  }

  std::filesystem::path commands_file = test_support::make_temp_dir("browser-view") / "commands.jsonl";
  test_support::ScopedEnv log_env;
  std::shared_ptr<browser::BrowserService> service;
};

constexpr std::string_view kOn = R"({"type":"visible","visible":true})";
constexpr std::string_view kOff = R"({"type":"visible","visible":false})";

TEST(BrowserView, TheMainViewTellsTheServiceItsSizeAndWhetherItsPageIsOnScreen) {
  TARN_NEED_DISPLAY();
  ServiceFixture f;
  TestWindow main;
  ViewRegistry views;
  const browser::PageNumber page = f.new_page();
  ASSERT_TRUE(views.show_view(f.service.get(), main.get(), "main", page, {0, 0, 800.4, 600.5}));
  EXPECT_EQ(f.last_command(page, "resize"), R"({"type":"resize","width":800,"height":601,"scale":1.0})");
  EXPECT_EQ(f.last_command(page, "visible"), kOn);

  views.hide_view(f.service.get(), "main");
  EXPECT_EQ(f.last_command(page, "visible"), kOff);
  ASSERT_TRUE(views.show_view(f.service.get(), main.get(), "main", page, {0, 0, 800, 600}));
  EXPECT_EQ(f.last_command(page, "visible"), kOn);

  // Hiding the main view while its page is in a window of its own leaves the
  // shown page on screen.
  const browser::PageNumber shown = f.new_page();
  ASSERT_TRUE(f.service->detach_page(page));
  EXPECT_EQ(f.last_command(shown, "visible"), kOn);
  views.hide_view(f.service.get(), "main");
  EXPECT_EQ(f.last_command(shown, "visible"), kOn);
}

TEST(BrowserView, RemovingAPageWindowsViewGivesThePageBackToTheMainView) {
  TARN_NEED_DISPLAY();
  ServiceFixture f;
  const browser::PageNumber page = f.new_page();
  const browser::PageNumber other = f.new_page();
  ASSERT_TRUE(f.service->detach_page(page));
  const std::string label = "browser-page-" + std::to_string(page);
  ViewRegistry views;
  {
    TestWindow window;
    ASSERT_TRUE(views.show_view(f.service.get(), window.get(), label, page, {0, 0, 300, 200}));
    EXPECT_TRUE(f.service->is_detached(page));
  }
  views.remove_view(f.service.get(), label, page);
  EXPECT_FALSE(views.view(label));
  EXPECT_FALSE(views.binding(label));
  EXPECT_FALSE(f.service->is_detached(page));
  EXPECT_TRUE(f.service->is_shown(page));
  EXPECT_EQ(f.last_command(other, "visible"), kOff);

  // A page closed meanwhile stays closed.
  ASSERT_TRUE(f.service->close_page(other));
  views.remove_view(f.service.get(), "browser-page-" + std::to_string(other), other);
  EXPECT_TRUE(f.service->is_shown(page));
}


// Runs the main loop until `done`, or for at most ten seconds.
bool loop_until(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, TRUE);
  return done();
}

TEST(BrowserView, TheAgentOverlayIsPaintedOverThePageOfABindingWithAPointer) {
  TARN_NEED_DISPLAY();
  ServiceFixture f;
  TestWindow main;
  ViewRegistry views;
  const browser::PageNumber page = f.new_page();
  ASSERT_TRUE(views.show_view(f.service.get(), main.get(), "main", page, {0, 0, 40, 40}));
  GtkAllocation size{0, 0, 40, 40};
  gtk_widget_size_allocate(views.view("main"), &size);
  ASSERT_EQ(views.binding("main")->pointer, f.service->page_pointer(page));

  // No activity: only the page.
  cairo_surface_t* picture = draw(views, "main", 40);
  EXPECT_EQ(pixel(picture, 1, 20), kDark);
  cairo_surface_destroy(picture);

  // An agent at work: the frame shows at the view's edge, even with no frame from the page yet.
  views.binding("main")->pointer->start_activity("s1", "claude", "Clicking",
                                                 browser::PointerClock::now() - std::chrono::seconds(1));
  picture = draw(views, "main", 40);
  EXPECT_NE(pixel(picture, 1, 20), kDark);
  EXPECT_EQ(pixel(picture, 20, 20), kDark);
  cairo_surface_destroy(picture);

  // A binding made without the service has no pointer, and draws none.
  ViewRegistry bare;
  TestWindow other;
  ASSERT_TRUE(bare.show_view(nullptr, other.get(), "main", page, {0, 0, 40, 40}));
  EXPECT_EQ(bare.binding("main")->pointer, nullptr);
  picture = draw(bare, "main", 40);
  EXPECT_EQ(pixel(picture, 1, 20), kDark);
  cairo_surface_destroy(picture);
}

TEST(BrowserView, TheRedrawTimerRunsOnlyWhileABoundPageShowsAnOverlay) {
  TARN_NEED_DISPLAY();
  run_pending_main_work();
  ServiceFixture f;
  TestWindow main;
  auto views = std::make_shared<ViewRegistry>();
  const browser::PageNumber page = f.new_page();
  ASSERT_TRUE(views->show_view(f.service.get(), main.get(), "main", page, {0, 0, 40, 40}));

  // Nothing to animate: the timer stops at its first tick.
  ViewFrameSink sink(views);
  std::thread([&] { sink.request_redraw(); }).join();
  ASSERT_TRUE(loop_until([&] { return views->animating(); }));
  EXPECT_TRUE(loop_until([&] { return !views->animating(); }));

  // An overlay keeps it running until the activity ends.
  auto pointer = f.service->page_pointer(page);
  pointer->start_activity("s1", "codex", "Typing", browser::PointerClock::now());
  views->request_redraw();
  views->request_redraw();  // one timer for both
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(views->animating());
  pointer->clear_activity();
  EXPECT_TRUE(loop_until([&] { return !views->animating(); }));

  // The next request starts it again.
  pointer->start_activity("s1", "codex", "Typing", browser::PointerClock::now());
  views->request_redraw();
  EXPECT_TRUE(views->animating());
  views->hide_view(f.service.get(), "main");  // no binding is left to show it
  EXPECT_TRUE(loop_until([&] { return !views->animating(); }));
}

}  // namespace
}  // namespace tarn::shell
