#pragma once
// Private to src/shell: the native view of a browser page, a drawing area laid
// over a window's web view and painted with the page's newest frame. The
// registry lives on the GTK main thread only; other threads reach it through
// the frame sink, which posts to the main loop.

#include <gtk/gtk.h>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "browser/browser_service.hpp"
#include "browser/frame_sink.hpp"
#include "browser/page_windows.hpp"
#include "shell/pending_frames.hpp"

namespace tarn::shell {

/// Pointer motion, button press and release, key press and release, leave
/// notify, focus change, scroll and smooth scroll; enter notify is left out.
inline constexpr int kViewEventMask = 10514180;

/// The page a window's view shows, and its agent pointer when the service knew the page.
struct ViewBinding {
  browser::PageNumber page = 0;
  std::shared_ptr<browser::AgentPointer> pointer;
};

class ViewRegistry {
 public:
  ViewRegistry() = default;
  ~ViewRegistry();
  ViewRegistry(const ViewRegistry&) = delete;
  ViewRegistry& operator=(const ViewRegistry&) = delete;

  /// Builds the view of `window` (labelled `label`) on first use, places it
  /// over `rect` and binds it to `page`. `window` is null when the shell has
  /// no window of that label; `service` may be null when there is no browser.
  std::expected<void, std::string> show_view(browser::BrowserService* service, GtkWindow* window,
                                             const std::string& label, browser::PageNumber page,
                                             const browser::ViewRect& rect);
  /// Hides the label's view, if it has one, and unbinds it.
  void hide_view(browser::BrowserService* service, const std::string& label);
  /// The window of `label` is gone: forgets its view, then gives the page back
  /// to the main view.
  void remove_view(browser::BrowserService* service, const std::string& label, browser::PageNumber page);

  /// Makes `frame` the page's picture; a frame that does not fit is dropped.
  void install(browser::PageFrame frame);
  /// Frees the page's picture.
  void drop_page(browser::PageNumber page);
  /// Queues a draw of every view.
  void queue_draws();
  /// Draws every view again, and keeps doing so every 16 ms while a bound page shows an agent overlay.
  void request_redraw();
  bool animating() const { return animation_timer_ != 0; }

  GtkWidget* view(std::string_view label) const;
  std::optional<ViewBinding> binding(std::string_view label) const;
  cairo_surface_t* surface(browser::PageNumber page) const;

  /// The "draw" handler's work for the view of `label`.
  void draw(std::string_view label, GtkWidget* widget, cairo_t* cr) const;

 private:
  GtkWidget* build_view(browser::BrowserService* service, GtkWindow* window, const std::string& label,
                        std::string& error);
  void unbind(browser::BrowserService* service, const std::string& label);
  void queue_draws(browser::PageNumber page);
  static gboolean animation_tick(gpointer registry);
  bool any_overlay() const;
  cairo_surface_t* picture_surface(browser::PageNumber page, int width, int height) const;

  std::map<std::string, GtkWidget*, std::less<>> views_;  // one reference each
  std::map<std::string, ViewBinding, std::less<>> bindings_;
  std::map<browser::PageNumber, cairo_surface_t*> surfaces_;
  guint animation_timer_ = 0;  // the redraw timer's source while an overlay animates
};

/// Paints a view: the dark background, then `frame` (may be null) from the
/// top-left corner at `scale` pixels per logical pixel, never stretched.
void paint_view(cairo_t* cr, cairo_surface_t* frame, int scale);

/// Hands the host's frames to the views on the main thread: only the newest
/// frame of each page, one main-loop wake-up per burst.
class ViewFrameSink final : public browser::FrameSink {
 public:
  explicit ViewFrameSink(std::weak_ptr<ViewRegistry> views) : views_(std::move(views)) {}

  void push_frame(browser::PageFrame frame) override;
  void request_redraw() override;
  void drop_page(browser::PageNumber page) override;

 private:
  std::weak_ptr<ViewRegistry> views_;  // main thread only
  std::shared_ptr<PendingFrames> pending_ = std::make_shared<PendingFrames>();
};

}  // namespace tarn::shell
