#pragma once
// Private to src/shell: the person's mouse, wheel, keyboard, text and focus on
// a browser page's native view, turned into the page's input commands. The
// turning is pure, for tests; the handlers run on the GTK main thread and
// hand each command to the browser service for the page the view shows.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "browser/browser_service.hpp"

namespace tarn::shell {

/// Counts double and triple clicks: a press continues the series when it is
/// the same button, at most 400 ms after the last press and within 4 pixels.
class ClickCounter {
 public:
  /// 1, 2, 3, then 1 again for a fast run of presses. `time` is the GDK event time.
  std::uint8_t count_click(std::chrono::milliseconds time, std::int32_t x, std::int32_t y, std::uint32_t button);

 private:
  std::optional<std::chrono::milliseconds> last_time_;
  std::int32_t last_x_ = 0;
  std::int32_t last_y_ = 0;
  std::uint32_t last_button_ = 0;
  std::uint8_t last_count_ = 0;
};

/// Hardware keycodes whose key-down went out and whose key-up has not.
using PressedKeys = std::set<std::uint16_t>;

/// An event coordinate as a page's: truncated toward zero and saturated, NaN giving 0.
std::int32_t page_coordinate(double value);

browser_protocol::page_command::MouseMove motion_command(const GdkEventMotion& event);
browser_protocol::page_command::MouseMove leave_command(const GdkEventCrossing& event);
/// Nothing for GDK's extra double and triple presses and for buttons past the third.
std::optional<browser_protocol::page_command::MouseClick> press_command(const GdkEventButton& event,
                                                                        ClickCounter& clicks);
std::optional<browser_protocol::page_command::MouseClick> release_command(const GdkEventButton& event);
/// One notch is 100, up and left positive; nothing for a scroll that moves nowhere.
std::optional<browser_protocol::page_command::MouseWheel> wheel_command(const GdkEventScroll& event);
/// What the input method made of a key press: whether it took the key, and
/// what it committed while it had it.
struct ImOutcome {
  bool consumed = false;
  std::string committed;
};

/// For a key press: a key down that carries the key's character, or the one
/// the input method committed for it, so the page types it as Chromium
/// would; nothing while the input method composes; the committed text alone
/// when it is more than one character.
std::vector<browser_protocol::PageCommand> key_press_commands(const GdkEventKey& event, const ImOutcome& im,
                                                              PressedKeys& pressed);
/// A key up, only for a key whose key down went out.
std::optional<browser_protocol::page_command::Key> key_release_command(const GdkEventKey& event,
                                                                       PressedKeys& pressed);

/// The page the view shows now, if any.
using BoundPage = std::function<std::optional<browser::PageNumber>()>;

/// Connects the person's input on `area` to the page `bound_page` names,
/// sent through `service`. Lives as long as the widget.
void connect_view_input(GtkWidget* area, std::weak_ptr<browser::BrowserService> service, BoundPage bound_page);
/// Cuts the input off, for a view whose registry goes before its widget.
void disconnect_view_input(GtkWidget* area);

}  // namespace tarn::shell
