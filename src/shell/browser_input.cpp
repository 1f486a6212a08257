/*
 * Turns the GTK input events of a browser view into page commands and sends them to the page the
 * view is showing. The signal handlers only manage focus, the input method and sending; the
 * *_command functions build the commands from the event and the state passed to them.
 * connect_view_input attaches one ViewInput to the widget, and that object holds what must last
 * between events: the click series, the keys held down and the input method context. Key presses
 * pass through the input method first, and what it commits decides between a key command and plain
 * text.
 */
#include "shell/browser_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>

#include "browser/key_names.hpp"

namespace tarn::shell {

namespace bp = ::browser_protocol;
namespace pc = ::browser_protocol::page_command;

namespace {

// Both limits are inclusive: a press 400 ms after the last one and 4 pixels away on each axis
// still continues a series.
constexpr std::chrono::milliseconds kSeriesTime{400};
constexpr std::int64_t kSeriesDistance = 4;

// GDK numbers the buttons 1 to 3 as left, middle and right. Any other button gives nothing, and
// its presses and releases are not sent.
std::optional<bp::MouseButton> page_button(guint button) {
  switch (button) {
    case 1: return bp::MouseButton::Left;
    case 2: return bp::MouseButton::Middle;
    case 3: return bp::MouseButton::Right;
    default: return std::nullopt;
  }
}

// A character a key command can carry: one UTF-16 unit, no control character.
bool printable(gunichar c) {
  // The upper limit and the gap for surrogates follow from the single 16-bit unit: an emoji such
  // as U+1F600 does not fit and has to travel as text. The lower limit also rejects 0, which GDK
  // gives for keys without a character.
  return c >= 0x20 && !(c >= 0x7f && c <= 0x9f) && c <= 0xffff && !(c >= 0xd800 && c <= 0xdfff);
}

// The character a key carries: the one its key value types, whatever
// modifier is held, or 8, 9 and 13 for BackSpace, Tab and Return; else 0.
std::uint16_t key_character(guint keyval) {
  switch (keyval) {
    case GDK_KEY_BackSpace: return 8;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return 9;  // Tab with Shift held
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return 13;
    default: break;
  }
  // Arrow keys, function keys and the like have no character, so they end as 0.
  const gunichar c = gdk_keyval_to_unicode(keyval);
  return printable(c) ? static_cast<std::uint16_t>(c) : 0;
}

// The one character of an input method's commit, when it is one that a key can carry.
std::uint16_t single_character(const std::string& text) {
  // Validation must come first, as the other GLib calls expect valid UTF-8. Empty text has length
  // 0 and is turned down by the second test.
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr) ||
      g_utf8_strlen(text.c_str(), -1) != 1) {
    return 0;
  }
  const gunichar c = g_utf8_get_char(text.c_str());
  return printable(c) ? static_cast<std::uint16_t>(c) : 0;
}

// The page's modifiers for a key event: GDK's state is the one before the
// event, while a page sees a modifier key's own bit set on its key down and
// cleared on its key up.
std::uint32_t key_modifiers(const GdkEventKey& event) {
  std::uint32_t modifiers = browser::page_modifiers(event.state);
  std::uint32_t own = 0;
  switch (event.keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: own = bp::kShift; break;
    case GDK_KEY_Control_L: case GDK_KEY_Control_R: own = bp::kControl; break;
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: own = bp::kAlt; break;
    default: break;
  }
  // Pressing Shift alone arrives with no Shift bit in the state, and it is added here; its release
  // arrives with the bit still set, and it is taken out. For other keys own is 0 and the state
  // passes unchanged.
  return event.type == GDK_KEY_PRESS ? modifiers | own : modifiers & ~own;
}

// ---- the handlers ----

constexpr char kInputKey[] = "tarn-view-input";

// The state behind one connected view, owned by the widget's data under kInputKey. Every handler
// gets a raw pointer to it, so it must not be copied or freed while they are connected.
struct ViewInput {
  ViewInput(std::weak_ptr<browser::BrowserService> service, BoundPage bound_page)
      : service(std::move(service)), bound_page(std::move(bound_page)), im(gtk_im_multicontext_new()) {}
  ~ViewInput() {
    // The input method context is reference counted and could outlive this object if something
    // else holds it, so its commit handler has to go first.
    g_signal_handlers_disconnect_matched(im, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    g_object_unref(im);
  }
  ViewInput(const ViewInput&) = delete;
  ViewInput& operator=(const ViewInput&) = delete;

  // Weak, so that an open view does not keep the service alive.
  std::weak_ptr<browser::BrowserService> service;
  BoundPage bound_page;
  ClickCounter clicks;
  PressedKeys pressed;
  GtkIMContext* im;
  // While a key press is offered to the input method, what it commits goes
  // here, to travel with that key.
  std::string* committing = nullptr;
};

// Input on a view that shows no page, or that the service cannot send, is lost without a word.
void send_view_input(ViewInput& input, bp::PageCommand command) {
  // Asked anew for each command, so input follows the view when it is bound to another page.
  const std::optional<browser::PageNumber> page = input.bound_page();
  if (!page) return;
  if (auto service = input.service.lock()) {
    (void)service->send_person_input(*page, std::move(command));
  }
}

ViewInput& input_of(gpointer data) { return *static_cast<ViewInput*>(data); }

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  send_view_input(input_of(data), motion_command(*event));
  return TRUE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
  send_view_input(input_of(data), leave_command(*event));
  return FALSE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  // For a double click GDK sends the second plain press and then an extra GDK_2BUTTON_PRESS.
  // Sending that too would give the page one press too many.
  if (event->type != GDK_BUTTON_PRESS) {
    return TRUE;  // GDK's own double and triple presses: the counter has counted them
  }
  // Key events go to the focused widget, so a click must bring the focus here before the user
  // types. This happens for every button, also those that send no click.
  gtk_widget_grab_focus(widget);
  ViewInput& input = input_of(data);
  if (auto click = press_command(*event, input.clicks)) send_view_input(input, *click);
  return TRUE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (auto click = release_command(*event)) send_view_input(input_of(data), *click);
  return TRUE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
  if (auto wheel = wheel_command(*event)) send_view_input(input_of(data), *wheel);
  return TRUE;
}

void on_commit(GtkIMContext*, gchar* text, gpointer data) {
  if (text == nullptr) return;
  ViewInput& input = input_of(data);
  // During a key press the text is collected for on_key_press, which decides how to send it. A
  // commit at any other time, such as one chosen with the mouse in a candidate window, belongs to
  // no key and goes out as text at once.
  if (input.committing != nullptr) {
    *input.committing += text;
  } else {
    send_view_input(input, pc::Text{text});
  }
}

void on_realize(GtkWidget* widget, gpointer data) {
  // The input method needs the widget's window, for instance to place its own, and that window
  // exists only once the widget is realized.
  gtk_im_context_set_client_window(input_of(data).im, gtk_widget_get_window(widget));
}

// The context must not keep a window that is going away.
void on_unrealize(GtkWidget*, gpointer data) { gtk_im_context_set_client_window(input_of(data).im, nullptr); }

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  ViewInput& input = input_of(data);
  gtk_im_context_focus_in(input.im);
  send_view_input(input, pc::Focus{true});
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  ViewInput& input = input_of(data);
  gtk_im_context_focus_out(input.im);
  send_view_input(input, pc::Focus{false});
  return FALSE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  ViewInput& input = input_of(data);
  ImOutcome im;
  // The pointer leads to a local of this call and must be cleared before it ends. Commits arrive
  // through on_commit while the filter call runs, so im.committed is complete when that call
  // returns.
  input.committing = &im.committed;
  im.consumed = gtk_im_context_filter_keypress(input.im, event);
  input.committing = nullptr;
  for (bp::PageCommand& command : key_press_commands(*event, im, input.pressed)) {
    send_view_input(input, std::move(command));
  }
  // Claimed even when nothing was sent: otherwise GTK would act on the key itself, for example
  // moving the focus on Tab.
  return TRUE;
}

// A key whose key down went out gets its key up even when the input method
// takes the release: the page would otherwise hold the key for ever.
gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer data) {
  // The input method must see releases as well as presses to keep its own state right, but its
  // answer does not decide whether the key up is sent.
  ViewInput& input = input_of(data);
  (void)gtk_im_context_filter_keypress(input.im, event);
  if (auto key = key_release_command(*event, input.pressed)) send_view_input(input, *key);
  return TRUE;
}

}  // namespace

std::uint8_t ClickCounter::count_click(std::chrono::milliseconds time, std::int32_t x, std::int32_t y,
                                       std::uint32_t button) {
  // A press stamped earlier than the last one counts as within the series time.
  const bool soon = last_time_ && (time <= *last_time_ || time - *last_time_ <= kSeriesTime);
  // Widened to 64 bits before subtracting, since two 32-bit coordinates at opposite ends would
  // overflow.
  const bool near = std::abs(std::int64_t{x} - last_x_) <= kSeriesDistance &&
                    std::abs(std::int64_t{y} - last_y_) <= kSeriesDistance;
  const bool continues = soon && near && last_button_ == button;
  // Runs 1, 2, 3 and then starts over, as 3 % 3 + 1 is 1. Presses on one spot at 0, 300, 600 and
  // 900 ms count 1, 2, 3, 1: each is measured against the press before it, not against the first.
  const std::uint8_t count = continues ? static_cast<std::uint8_t>(last_count_ % 3 + 1) : 1;
  last_time_ = time;
  last_x_ = x;
  last_y_ = y;
  last_button_ = button;
  last_count_ = count;
  return count;
}

std::int32_t page_coordinate(double value) {
  // NaN would pass through the clamp, and converting it to an integer is undefined. Values out of
  // range are clamped for the same reason, while fractions are cut towards zero: 3.9 gives 3 and
  // -3.9 gives -3.
  if (std::isnan(value)) return 0;
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(std::trunc(value), low, high));
}

pc::MouseMove motion_command(const GdkEventMotion& event) {
  return {page_coordinate(event.x), page_coordinate(event.y), browser::page_modifiers(event.state), false};
}

pc::MouseMove leave_command(const GdkEventCrossing& event) {
  // The same command as a motion, with the last field true to say that the pointer left.
  return {page_coordinate(event.x), page_coordinate(event.y), browser::page_modifiers(event.state), true};
}

std::optional<pc::MouseClick> press_command(const GdkEventButton& event, ClickCounter& clicks) {
  const std::optional<bp::MouseButton> button = page_button(event.button);
  // Turned down before counting, so a press that is not sent neither continues nor breaks a click
  // series.
  if (event.type != GDK_BUTTON_PRESS || !button) return std::nullopt;
  const std::int32_t x = page_coordinate(event.x);
  const std::int32_t y = page_coordinate(event.y);
  const std::uint8_t count = clicks.count_click(std::chrono::milliseconds(event.time), x, y, event.button);
  return pc::MouseClick{x, y, *button, true, count, browser::page_modifiers(event.state)};
}

std::optional<pc::MouseClick> release_command(const GdkEventButton& event) {
  const std::optional<bp::MouseButton> button = page_button(event.button);
  if (event.type != GDK_BUTTON_RELEASE || !button) return std::nullopt;
  // A release carries the count 1 whatever its press had; only presses go through the
  // ClickCounter.
  return pc::MouseClick{page_coordinate(event.x), page_coordinate(event.y), *button, false, 1,
                        browser::page_modifiers(event.state)};
}

std::optional<pc::MouseWheel> wheel_command(const GdkEventScroll& event) {
  double dx = 0;
  double dy = 0;
  switch (event.direction) {
    case GDK_SCROLL_UP: dy = 1; break;
    case GDK_SCROLL_DOWN: dy = -1; break;
    case GDK_SCROLL_LEFT: dx = 1; break;
    case GDK_SCROLL_RIGHT: dx = -1; break;
    case GDK_SCROLL_SMOOTH:
      // A smooth event without movement, such as the one that marks the end of a scroll, has
      // nothing to send.
      if (event.delta_x == 0 && event.delta_y == 0) return std::nullopt;
      // GDK's deltas grow to the right and downwards, while the command counts up and left as
      // positive, as in the cases above.
      dx = -event.delta_x;
      dy = -event.delta_y;
      break;
    default: return std::nullopt;
  }
  // One wheel step is 100 units: GDK_SCROLL_DOWN gives -100, and a smooth delta_y of 0.5 gives
  // -50.
  return pc::MouseWheel{page_coordinate(event.x), page_coordinate(event.y), page_coordinate(dx * 100),
                        page_coordinate(dy * 100), browser::page_modifiers(event.state)};
}

// Three outcomes. A single committed character such as "é" from a dead key travels with the key
// down; longer text, or a character that a key can't carry, goes as text alone; a press that the
// input method took without committing sends nothing. Only a key down is recorded in pressed, so
// only its release will be sent.
std::vector<bp::PageCommand> key_press_commands(const GdkEventKey& event, const ImOutcome& im, PressedKeys& pressed) {
  std::uint16_t character = 0;
  if (!im.committed.empty()) {
    character = single_character(im.committed);
    if (character == 0) return {pc::Text{im.committed}};
  } else if (im.consumed) {
    return {};  // the input method composes
  } else {
    // The input method left the key alone, so it is sent even when it carries no character (0), as
    // for an arrow key.
    character = key_character(event.keyval);
  }
  // Recorded by hardware code, because the key value can change while the key is held: with Shift
  // let go first, a key pressed as "A" is released as "a".
  pressed.insert(event.hardware_keycode);
  return {pc::Key{bp::KeyKind::Down, browser::key_code_for_keyval(event.keyval), event.hardware_keycode,
                  key_modifiers(event), character}};
}

std::optional<pc::Key> key_release_command(const GdkEventKey& event, PressedKeys& pressed) {
  if (pressed.erase(event.hardware_keycode) == 0) return std::nullopt;  // its press sent no key down
  return pc::Key{bp::KeyKind::Up, browser::key_code_for_keyval(event.keyval), event.hardware_keycode,
                 key_modifiers(event), key_character(event.keyval)};
}

// The widget owns the new ViewInput and frees it through the data's destroy function. Before
// connecting the same area again, call disconnect_view_input: setting the data anew frees the old
// object while the area's handlers still point to it.
void connect_view_input(GtkWidget* area, std::weak_ptr<browser::BrowserService> service, BoundPage bound_page) {
  auto* input = new ViewInput(std::move(service), std::move(bound_page));
  g_object_set_data_full(G_OBJECT(area), kInputKey, input, [](gpointer data) { delete static_cast<ViewInput*>(data); });
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), input);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_leave), input);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_button_press), input);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_button_release), input);
  g_signal_connect(area, "scroll-event", G_CALLBACK(on_scroll), input);
  // Connected on the input method context, not the area, so it is the destructor of ViewInput that
  // disconnects it.
  g_signal_connect(input->im, "commit", G_CALLBACK(on_commit), input);
  g_signal_connect(area, "realize", G_CALLBACK(on_realize), input);
  g_signal_connect(area, "unrealize", G_CALLBACK(on_unrealize), input);
  g_signal_connect(area, "focus-in-event", G_CALLBACK(on_focus_in), input);
  g_signal_connect(area, "focus-out-event", G_CALLBACK(on_focus_out), input);
  g_signal_connect(area, "key-press-event", G_CALLBACK(on_key_press), input);
  g_signal_connect(area, "key-release-event", G_CALLBACK(on_key_release), input);
}

// Does nothing on an area that has no input connected, so it may be called twice.
void disconnect_view_input(GtkWidget* area) {
  gpointer input = g_object_get_data(G_OBJECT(area), kInputKey);
  if (input == nullptr) return;
  // Matching on the data pointer removes all the handlers connected above in one call. It must
  // come before the free, or a later event would reach a handler whose ViewInput is gone.
  g_signal_handlers_disconnect_matched(area, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, input);
  g_object_set_data(G_OBJECT(area), kInputKey, nullptr);  // frees it
}

}  // namespace tarn::shell
