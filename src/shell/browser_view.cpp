/*
 * Lays a GTK drawing area over a window's web view and paints it with the newest frame of the page
 * bound to that window. Three maps carry the state: a label leads to a widget and to a binding,
 * and the binding's page number leads to a cairo surface, so a draw looks up its page afresh.
 * Frames enter through the sink, which posts to the main thread; there they are copied into the
 * page's surface and the views bound to that page are queued for drawing. Showing a view must come
 * before hiding or removing it has any effect on a widget. A single timer repaints the views while
 * an agent overlay is visible.
 */
#include "shell/browser_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "shell/agent_overlay.hpp"
#include "shell/browser_input.hpp"
#include "shell/main_thread.hpp"
#include "shell/view_placement.hpp"
#include "shell/window_labels.hpp"

namespace tarn::shell {

namespace {

// Data of one draw handler. It holds the label and not the page, so show_view can bind another
// page without reconnecting the signal. The registry pointer is not owned; the registry's
// destructor disconnects the handler before that pointer would dangle.
struct DrawTarget {
  const ViewRegistry* views;
  std::string label;
};

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  const auto* target = static_cast<const DrawTarget*>(data);
  target->views->draw(target->label, widget, cr);
  return TRUE;  // no other draw handler runs
}

// GTK's margins take 0 to 32767; a view placed further off starts at the edge.
int margin(std::int32_t value) { return std::clamp<std::int32_t>(value, 0, G_MAXINT16); }

}  // namespace

ViewRegistry::~ViewRegistry() {
  // The timer's callback holds a bare pointer to this registry, so the source has to go first.
  if (animation_timer_ != 0) g_source_remove(animation_timer_);
  for (auto& [label, widget] : views_) {
    // A window holds its own reference to the area and can outlive the registry. Matching by
    // function finds the handler without its data pointer, and disconnecting it also frees its
    // DrawTarget.
    g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_draw), nullptr);
    disconnect_view_input(widget);
    g_object_unref(widget);
  }
  for (auto& [page, surface] : surfaces_) {
    cairo_surface_destroy(surface);
  }
}

// Checks the window's layout before changing anything, so a failure leaves the window as it was
// and only sets `error`. On success the returned widget is borrowed; the reference belongs to
// views_.
GtkWidget* ViewRegistry::build_view(browser::BrowserService* service, GtkWindow* window, const std::string& label,
                                    std::string& error) {
  if (window == nullptr) {
    error = fmt::format("there is no window {}", label);
    return nullptr;
  }
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child == nullptr || !GTK_IS_BOX(child)) {
    error = fmt::format("the window {} has no vertical box", label);
    return nullptr;
  }
  GtkBox* box = GTK_BOX(child);
  // The list is newly allocated but its widgets are borrowed, so only the list is freed. The first
  // child is taken as the web view.
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* web_view = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
  g_list_free(children);
  if (web_view == nullptr) {
    error = "the window has no webview";
    return nullptr;
  }

  // The web view moves into an overlay that takes its place in the box.
  g_object_ref(web_view);
  // Removal drops the box's reference, which could be the last one; the extra reference keeps the
  // web view alive until the overlay holds it.
  gtk_container_remove(GTK_CONTAINER(box), web_view);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), web_view);
  g_object_unref(web_view);

  GtkWidget* area = gtk_drawing_area_new();
  // A new widget's reference is floating. Sinking it here makes it the registry's own, and the
  // overlay then takes a second one.
  g_object_ref_sink(area);
  // With start alignment the margins set the position and the size request sets the size; the
  // default fill would stretch the area over the whole overlay.
  gtk_widget_set_halign(area, GTK_ALIGN_START);
  gtk_widget_set_valign(area, GTK_ALIGN_START);
  // Showing the window must not show a hidden view.
  gtk_widget_set_no_show_all(area, TRUE);
  g_signal_connect_data(area, "draw", G_CALLBACK(on_draw), new DrawTarget{this, label},
                        [](gpointer data, GClosure*) { delete static_cast<DrawTarget*>(data); },
                        static_cast<GConnectFlags>(0));
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, kViewEventMask);
  // The input code gets a weak service, so it does not keep the browser alive, and a lookup in
  // place of a page number, so it follows later bindings.
  connect_view_input(area, service != nullptr ? service->weak_from_this() : std::weak_ptr<browser::BrowserService>(),
                     [this, label]() -> std::optional<browser::PageNumber> {
                       const std::optional<ViewBinding> bound = binding(label);
                       return bound ? std::optional(bound->page) : std::nullopt;
                     });

  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
  // Packing appends the overlay after the remaining children; moving it to index 0 puts it back
  // where the web view was.
  gtk_box_pack_start(box, overlay, TRUE, TRUE, 0);
  gtk_box_reorder_child(box, overlay, 0);
  gtk_widget_show_all(GTK_WIDGET(window));
  views_.emplace(label, area);
  return area;
}

// `window` and `service` reach build_view only when the label has no view yet; afterwards the
// existing widget is reused and `window` is not looked at.
std::expected<void, std::string> ViewRegistry::show_view(browser::BrowserService* service, GtkWindow* window,
                                                         const std::string& label, browser::PageNumber page,
                                                         const browser::ViewRect& rect) {
  if (!views_.contains(label)) {
    std::string error;
    if (build_view(service, window, label, error) == nullptr) {
      return std::unexpected(std::move(error));
    }
  }
  auto found = views_.find(label);
  if (found == views_.end()) {
    return std::unexpected(std::string("the browser view is not installed"));
  }
  GtkWidget* area = found->second;
  const ViewPlacement place = view_placement(rect);
  // Only the position is clamped, not the size: a 640 wide view at x = -10.5 starts at margin 0
  // and still asks for 640.
  gtk_widget_set_margin_start(area, margin(place.x));
  gtk_widget_set_margin_top(area, margin(place.y));
  gtk_widget_set_size_request(area, place.width, place.height);
  gtk_widget_show(area);
  gtk_widget_queue_draw(area);
  if (service != nullptr) {
    // The size is passed in logical pixels with the scale beside it: a rect of 800.4 by 600.5 on
    // an unscaled display is sent as 800, 601 and 1.0.
    service->place_page(page, static_cast<std::uint32_t>(place.width), static_cast<std::uint32_t>(place.height),
                        static_cast<float>(gtk_widget_get_scale_factor(area)));
  }

  bindings_.insert_or_assign(label, ViewBinding{page, service != nullptr ? service->page_pointer(page) : nullptr});
  // Only the main window drives this flag. A detached page has a window of its own, so showing it
  // here does not count as the main view being visible.
  if (service != nullptr && label == kMainWindowLabel && !service->is_detached(page)) {
    service->set_main_view_visible(true);
  }
  return {};
}

void ViewRegistry::hide_view(browser::BrowserService* service, const std::string& label) {
  if (auto found = views_.find(label); found != views_.end()) {
    gtk_widget_hide(found->second);
  }
  unbind(service, label);
}

void ViewRegistry::remove_view(browser::BrowserService* service, const std::string& label,
                               browser::PageNumber page) {
  if (auto found = views_.find(label); found != views_.end()) {
    // Gives up the registry's reference only. Erasing the entry lets a later show_view build a new
    // view under the same label.
    g_object_unref(found->second);
    views_.erase(found);
  }
  unbind(service, label);
  if (service != nullptr) {
    (void)service->attach_page(page);
  }
}

void ViewRegistry::unbind(browser::BrowserService* service, const std::string& label) {
  auto found = bindings_.find(label);
  if (found == bindings_.end()) {
    return;
  }
  // Copied out because erasing the binding invalidates `found`, and the page number is still
  // needed below.
  const browser::PageNumber page = found->second.page;
  bindings_.erase(found);
  if (service != nullptr && label == kMainWindowLabel && !service->is_detached(page)) {
    service->set_main_view_visible(false);
  }
}

void ViewRegistry::install(browser::PageFrame frame) {
  if (frame.width > INT_MAX || frame.height > INT_MAX) {
    return;
  }
  const int width = static_cast<int>(frame.width);
  const int height = static_cast<int>(frame.height);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, width);
  // Rows are 4 bytes per pixel here, so a 3 by 3 frame needs 36 bytes and one with 35 is dropped,
  // leaving the old picture. Cairo reports a width it cannot handle as a negative stride.
  if (!frame.pixels || stride < 0 || frame.pixels->size() < static_cast<std::size_t>(stride) * frame.height) {
    return;
  }
  // The page keeps one surface while its size stays, so each frame is one
  // copy into memory the display can read as it stands.
  auto found = surfaces_.find(frame.page);
  cairo_surface_t* surface = found != surfaces_.end() ? found->second : nullptr;
  if (surface == nullptr || cairo_image_surface_get_width(surface) != width ||
      cairo_image_surface_get_height(surface) != height) {
    cairo_surface_t* made = picture_surface(frame.page, width, height);
    // Cairo returns an error surface, not null, on failure. The old surface is released only after
    // this check, so a failed allocation keeps the last picture.
    if (cairo_surface_status(made) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(made);
      return;
    }
    if (surface != nullptr) cairo_surface_destroy(surface);
    surface = made;
    surfaces_.insert_or_assign(frame.page, surface);
  }
  // Waits until the display has read the last picture out of it.
  cairo_surface_flush(surface);
  unsigned char* target = cairo_image_surface_get_data(surface);
  const int target_stride = cairo_image_surface_get_stride(surface);
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  // Copied row by row because the surface chooses its own stride, which may differ from the
  // frame's.
  for (int y = 0; y < height; ++y) {
    std::memcpy(target + static_cast<std::size_t>(y) * static_cast<std::size_t>(target_stride),
                frame.pixels->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row_bytes);
  }
  // Cairo cannot see direct writes to its memory and must be told, or it may go on using stale
  // contents.
  cairo_surface_mark_dirty(surface);
  queue_draws(frame.page);
}

cairo_surface_t* ViewRegistry::picture_surface(browser::PageNumber page, int width, int height) const {
  // The frames are opaque, so they are taken as RGB24, which cairo copies
  // where ARGB32 would be blended. A surface made for a view's window is one
  // the display reads in place (shared memory on X11); painting a plain one
  // would copy it into a new shared segment at every draw.
  for (const auto& [label, bound] : bindings_) {
    auto found = bound.page == page ? views_.find(label) : views_.end();
    // Null until the widget is realized; the next bound view is tried then.
    GdkWindow* window = found != views_.end() ? gtk_widget_get_window(found->second) : nullptr;
    if (window == nullptr) continue;
    // Scale 1 makes width and height count device pixels, as the frame does; paint_view applies
    // the display's scale later.
    cairo_surface_t* surface = gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_RGB24, width, height, 1);
    // The caller writes straight into the memory as RGB24 rows, so any other kind of surface is
    // refused and a plain image is used.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE &&
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
      return surface;
    }
    cairo_surface_destroy(surface);
    break;
  }
  return cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
}

// Bindings stay, so views bound to this page fall back to the dark background.
void ViewRegistry::drop_page(browser::PageNumber page) {
  if (auto found = surfaces_.find(page); found != surfaces_.end()) {
    cairo_surface_destroy(found->second);
    surfaces_.erase(found);
    queue_draws(page);
  }
}

void ViewRegistry::queue_draws() {
  for (auto& [label, widget] : views_) {
    gtk_widget_queue_draw(widget);
  }
}

// A nonzero id means a timer is already running, so repeated requests share it. It starts without
// checking for an overlay; the first tick ends it if there is none.
void ViewRegistry::request_redraw() {
  queue_draws();
  if (animation_timer_ == 0) animation_timer_ = g_timeout_add(16, animation_tick, this);
}

gboolean ViewRegistry::animation_tick(gpointer registry) {
  auto* self = static_cast<ViewRegistry*>(registry);
  self->queue_draws();
  if (self->any_overlay()) return G_SOURCE_CONTINUE;
  // GLib destroys the source on this return. Clearing the id lets request_redraw start a new timer
  // and stops the destructor from removing a dead one.
  self->animation_timer_ = 0;
  return G_SOURCE_REMOVE;
}

bool ViewRegistry::any_overlay() const {
  const browser::PointerInstant now = browser::PointerClock::now();
  bool any = false;
  // Every pointer is asked, so each one that has lingered ends now.
  for (const auto& [label, bound] : bindings_) {
    if (bound.pointer && bound.pointer->overlay_at(now)) any = true;
  }
  return any;
}

// Goes through all bindings, since one page can be bound in several windows at once.
void ViewRegistry::queue_draws(browser::PageNumber page) {
  for (auto& [label, bound] : bindings_) {
    if (bound.page != page) {
      continue;
    }
    if (auto found = views_.find(label); found != views_.end()) {
      gtk_widget_queue_draw(found->second);
    }
  }
}

GtkWidget* ViewRegistry::view(std::string_view label) const {
  auto found = views_.find(label);
  return found == views_.end() ? nullptr : found->second;
}

std::optional<ViewBinding> ViewRegistry::binding(std::string_view label) const {
  auto found = bindings_.find(label);
  return found == bindings_.end() ? std::nullopt : std::optional(found->second);
}

// The surface is borrowed, and stays valid until drop_page or a frame of another size replaces it.
cairo_surface_t* ViewRegistry::surface(browser::PageNumber page) const {
  auto found = surfaces_.find(page);
  return found == surfaces_.end() ? nullptr : found->second;
}

void ViewRegistry::draw(std::string_view label, GtkWidget* widget, cairo_t* cr) const {
  const std::optional<ViewBinding> bound = binding(label);
  paint_view(cr, bound ? surface(bound->page) : nullptr, gtk_widget_get_scale_factor(widget));
  if (!bound || !bound->pointer) return;
  if (auto overlay = bound->pointer->overlay_at(browser::PointerClock::now())) {
    paint_overlay(cr, *overlay, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                  animation_clock());
  }
}

void paint_view(cairo_t* cr, cairo_surface_t* frame, int scale) {
  double width = 0;
  double height = 0;
  if (frame != nullptr) {
    // Set at every draw because windows sharing this surface can have different scale factors. A 4
    // by 4 frame at scale 2 covers 2 by 2 logical pixels.
    cairo_surface_set_device_scale(frame, scale, scale);
    width = static_cast<double>(cairo_image_surface_get_width(frame)) / scale;
    height = static_cast<double>(cairo_image_surface_get_height(frame)) / scale;
  }
  // The background goes only where the frame leaves room: each pixel is
  // written once.
  double left = 0, top = 0, right = 0, bottom = 0;
  cairo_clip_extents(cr, &left, &top, &right, &bottom);
  cairo_save(cr);
  // Under the even-odd rule the area inside both rectangles is left out, so the frame's place
  // stays a hole. Without a frame the inner rectangle is empty and the background fills the whole
  // clip.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_fill(cr);
  cairo_restore(cr);
  if (frame == nullptr) {
    return;
  }
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_rectangle(cr, 0, 0, width, height);
  cairo_fill(cr);
}

void ViewFrameSink::push_frame(browser::PageFrame frame) {
  if (!pending_->put(std::move(frame))) {
    return;  // the delivery already posted takes this frame
  }
  // The task shares the pending frames and holds the registry weakly, so it does not depend on
  // this sink still existing. For a burst of widths 1, 2 and 3 posted before it runs, only width 3
  // is installed.
  run_on_main_thread([pending = pending_, views = views_] {
    std::vector<browser::PageFrame> frames = pending->take();
    if (auto registry = views.lock()) {
      for (browser::PageFrame& frame : frames) {
        registry->install(std::move(frame));
      }
    }
  });
}

void ViewFrameSink::request_redraw() {
  run_on_main_thread([views = views_] {
    if (auto registry = views.lock()) {
      registry->request_redraw();
    }
  });
}

void ViewFrameSink::drop_page(browser::PageNumber page) {
  // The waiting frame goes first, so a delivery already posted cannot bring the picture back after
  // the registry has dropped it.
  pending_->drop(page);
  run_on_main_thread([views = views_, page] {
    if (auto registry = views.lock()) {
      registry->drop_page(page);
    }
  });
}

}  // namespace tarn::shell
