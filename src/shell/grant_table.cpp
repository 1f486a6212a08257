/*
 * Decides whether a page may call a built-in operation, from a fixed list and two facts about the
 * caller. The list is written by area, sorted at compile time into a second array, and searched
 * there by check_grant. What is not listed is refused, so a new built-in operation fails this
 * check until it is added here.
 */
#include "shell/grant_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "shell/window_labels.hpp"

namespace tarn::shell {
namespace {

// The default set of every core area, plus destroying a window, opening a
// file or folder picker and the three notification operations. Message
// dialogs, closing a window and the updater are deliberately absent.
constexpr auto kGranted = std::to_array<std::string_view>({
    "app.default_window_icon", "app.identifier", "app.name", "app.register_listener", "app.remove_listener",
    "app.shell_version", "app.bundle_type", "app.supports_multiple_windows", "app.version",
    "dialog.open",
    "event.emit", "event.emit_to", "event.listen", "event.unlisten",
    "image.from_bytes", "image.from_path", "image.new", "image.rgba", "image.size",
    "menu.append", "menu.create_default", "menu.get", "menu.insert", "menu.is_checked", "menu.is_enabled",
    "menu.items", "menu.new", "menu.popup", "menu.prepend", "menu.remove", "menu.remove_at",
    "menu.set_accelerator", "menu.set_as_app_menu", "menu.set_as_help_menu_for_app", "menu.set_as_window_menu",
    "menu.set_as_windows_menu_for_app", "menu.set_checked",
    "menu.set_enabled", "menu.set_icon", "menu.set_text", "menu.text",
    "notification.is_permission_granted", "notification.notify", "notification.request_permission",
    "path.basename", "path.dirname", "path.extname", "path.is_absolute", "path.join", "path.normalize",
    "path.resolve", "path.resolve_directory",
    "resources.close",
    "tray.get_by_id", "tray.new", "tray.remove_by_id", "tray.set_icon", "tray.set_icon_as_template",
    "tray.set_menu", "tray.set_show_menu_on_left_click", "tray.set_temp_dir_path", "tray.set_title",
    "tray.set_tooltip", "tray.set_visible",
    "webview.get_all_webviews", "webview.webview_position", "webview.webview_size",
    "webview.internal_toggle_devtools",
    "window.activity_name", "window.available_monitors", "window.current_monitor", "window.cursor_position",
    "window.destroy", "window.get_all_windows", "window.inner_position", "window.inner_size",
    "window.internal_toggle_maximize", "window.is_always_on_top", "window.is_closable", "window.is_decorated",
    "window.is_enabled", "window.is_focused", "window.is_fullscreen", "window.is_maximizable",
    "window.is_maximized", "window.is_minimizable", "window.is_minimized", "window.is_resizable",
    "window.is_visible", "window.monitor_from_point", "window.outer_position", "window.outer_size",
    "window.primary_monitor", "window.scale_factor", "window.scene_identifier", "window.theme",
    "window.title",
});

// Binary search needs sorted input and the list above is not: it opens with
// app.default_window_icon, while the sorted copy opens with app.bundle_type. The sort works on a
// local copy because kGranted is constant. Duplicates would survive it, side by side.
constexpr auto kSorted = [] {
  auto copy = kGranted;
  std::sort(copy.begin(), copy.end());
  return copy;
}();

}  // namespace

// The span points at a constant with static lifetime, so callers may keep it.
std::span<const std::string_view> granted_operations() { return kSorted; }

std::expected<void, std::string> check_grant(std::string_view operation, std::string_view window_label,
                                             bool from_assets) {
  // Whole names are compared, case included: neither "event" nor "Event.listen" would match
  // event.listen.
  const bool granted = std::binary_search(kSorted.begin(), kSorted.end(), operation);
  // The three conditions must hold together. A page from the assets in "main" may call
  // event.listen; the same call fails for a page from elsewhere, or from a window whose label is
  // not an app window's.
  if (granted && from_assets && is_app_window_label(window_label)) {
    return {};
  }
  // One message serves the three causes: it gives the operation and the label, but not which
  // condition failed. A listed operation refused because of the page's origin reads just like an
  // unlisted one.
  return std::unexpected(fmt::format("{} not allowed in window \"{}\"", operation, window_label));
}

}  // namespace tarn::shell
