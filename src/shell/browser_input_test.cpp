/*
 * Holds the input turning to exact JSON, then follows input through a real view to a page. The
 * first group builds GDK events by hand, passes them to the pure functions and compares the
 * serialised commands. The second emits signals on a view's widget and reads back what the
 * scripted host logged. The last runs the built engine and judges by what the page does: its
 * colour after a click, its own log of keys after typing. The view tests need a display, and they
 * wait on the other side by polling, since commands are acted on outside the test's own calls.
 */
#include "shell/browser_input.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "browser/browser_test_host.hpp"
#include "browser/key_names.hpp"
#include "core/json.hpp"
#include "shell/browser_view.hpp"
#include "shell/display_for_tests.hpp"
#include "core/release.hpp"
#include "support/temp_env.hpp"
#include "support/web_pages.hpp"

namespace tarn::shell {
namespace {

namespace bp = ::browser_protocol;
namespace json = tarn_core::json;
using std::chrono::milliseconds;

// The commands as the host reads them, one JSON object per command.
std::string lines(const std::vector<bp::PageCommand>& commands) {
  // Each command ends in a newline, so several compare as one string, and an empty list gives an
  // empty string.
  std::string out;
  for (const bp::PageCommand& command : commands) out += json::to_json(command) + "\n";
  return out;
}
// A missing command gives the empty string, so an expected "" means nothing is sent. A present one
// goes through `lines` as a list of one.
template <typename Command>
std::string line(const std::optional<Command>& command) {
  return command ? lines({*command}) : std::string();
}

// Fields not given here stay zero, the event's window included; `emit` fills that in for events
// that go to a widget.
GdkEventButton button_event(GdkEventType type, guint button, double x, double y, guint32 time = 0, guint state = 0) {
  GdkEventButton event{};
  event.type = type;
  event.button = button;
  event.x = x;
  event.y = y;
  event.time = time;
  event.state = state;
  return event;
}

// The default hardware code 38 is the one the key press cases expect as nativeCode and look up in
// the pressed set.
GdkEventKey key_event(GdkEventType type, guint keyval, guint state = 0, guint16 hardware = 38) {
  GdkEventKey event{};
  event.type = type;
  event.keyval = keyval;
  event.state = state;
  event.hardware_keycode = hardware;
  return event;
}

TEST(BrowserInput, PressesCountAsASeriesOnlyWhenFastCloseAndOfOneButton) {
  ClickCounter clicks;
  EXPECT_EQ(clicks.count_click(milliseconds(1000), 10, 10, 1), 1);
  EXPECT_EQ(clicks.count_click(milliseconds(1150), 10, 10, 1), 2);
  // From (10, 10) to (14, 6) is 4 pixels on each axis but about 5.7 in a straight line. It still
  // counts, so the axes are measured separately.
  EXPECT_EQ(clicks.count_click(milliseconds(1300), 14, 6, 1), 3);
  // A fourth fast press starts over at 1 and begins a new series, which the next press continues
  // to 2.
  EXPECT_EQ(clicks.count_click(milliseconds(1450), 14, 6, 1), 1);
  EXPECT_EQ(clicks.count_click(milliseconds(1850), 14, 6, 1), 2) << "400 ms is still the series";
  EXPECT_EQ(clicks.count_click(milliseconds(2251), 14, 6, 1), 1) << "401 ms is not";
  EXPECT_EQ(clicks.count_click(milliseconds(2300), 19, 6, 1), 1) << "5 pixels away";
  EXPECT_EQ(clicks.count_click(milliseconds(2350), 15, 2, 1), 2);
  // The move from (15, 2) is 4 and 1 pixels and the gap is 50 ms, so the button alone breaks the
  // series.
  EXPECT_EQ(clicks.count_click(milliseconds(2400), 19, 1, 3), 1) << "another button";
  // The difference is 100 - 2400 = -2300 ms, which is not above 400. GDK times are 32-bit
  // milliseconds and wrap around, so a smaller time can follow a larger one.
  EXPECT_EQ(clicks.count_click(milliseconds(100), 19, 1, 3), 2) << "a time before the last counts as within";
  ClickCounter far;
  // The two presses lie 4294967295 apart, more than a 32-bit integer holds. A distance taken in 32
  // bits would overflow, and the presses could pass for neighbours.
  EXPECT_EQ(far.count_click(milliseconds(0), std::numeric_limits<std::int32_t>::min(), 0, 1), 1);
  EXPECT_EQ(far.count_click(milliseconds(1), std::numeric_limits<std::int32_t>::max(), 0, 1), 1);
}

TEST(BrowserInput, CoordinatesAreTruncatedAndSaturated) {
  // Casting NaN or an out-of-range double to an integer is undefined in C++, so these inputs need
  // an answer before the cast. Truncation goes toward zero on both sides: -12.9 gives -12, not
  // -13.
  const std::pair<double, std::int32_t> cases[] = {
      {0.0, 0},          {12.9, 12},         {-12.9, -12},
      {std::nan(""), 0}, {1e12, std::numeric_limits<std::int32_t>::max()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& [value, coordinate] : cases) EXPECT_EQ(page_coordinate(value), coordinate) << value;
}

TEST(BrowserInput, ButtonsMotionAndLeaveBecomeMouseCommands) {
  ClickCounter clicks;
  // Shift is 2 and the held left button 16, which makes the 18 expected below. Caps Lock and Mod4
  // add nothing.
  const guint shift_and_left = GDK_SHIFT_MASK | GDK_BUTTON1_MASK | GDK_LOCK_MASK | GDK_MOD4_MASK;
  // A double-click: press, release, press, GDK's own double press, release.
  EXPECT_EQ(line(press_command(button_event(GDK_BUTTON_PRESS, 1, 10.7, 20.2, 500, shift_and_left), clicks)),
            R"({"type":"mouseClick","x":10,"y":20,"button":"left","pressed":true,"clicks":1,"modifiers":18})" "\n");
  EXPECT_EQ(line(release_command(button_event(GDK_BUTTON_RELEASE, 1, 10, 20, 560))),
            R"({"type":"mouseClick","x":10,"y":20,"button":"left","pressed":false,"clicks":1,"modifiers":0})" "\n");
  // This press comes 120 ms after the first and one pixel away on each axis, so it is the second
  // of the series.
  EXPECT_EQ(line(press_command(button_event(GDK_BUTTON_PRESS, 1, 11, 21, 620), clicks)),
            R"({"type":"mouseClick","x":11,"y":21,"button":"left","pressed":true,"clicks":2,"modifiers":0})" "\n");
  // GDK sends this event on top of the ordinary press at the same time. It must leave the counter
  // alone too: if it counted as the third, the press at 700 ms would come out as 1 instead of 3.
  EXPECT_EQ(press_command(button_event(GDK_2BUTTON_PRESS, 1, 11, 21, 620), clicks), std::nullopt);
  // `release_command` takes no counter, so a release says 1 click even when it ends a
  // double-click.
  EXPECT_EQ(line(release_command(button_event(GDK_BUTTON_RELEASE, 1, 11, 21, 680))),
            R"({"type":"mouseClick","x":11,"y":21,"button":"left","pressed":false,"clicks":1,"modifiers":0})" "\n");
  EXPECT_EQ(line(press_command(button_event(GDK_BUTTON_PRESS, 1, 11, 21, 700), clicks)),
            R"({"type":"mouseClick","x":11,"y":21,"button":"left","pressed":true,"clicks":3,"modifiers":0})" "\n");

  // Another button starts a new series, so the count falls from 3 to 1. The x of -3.9 becomes -3.
  EXPECT_EQ(line(press_command(button_event(GDK_BUTTON_PRESS, 2, -3.9, 0), clicks)),
            R"({"type":"mouseClick","x":-3,"y":0,"button":"middle","pressed":true,"clicks":1,"modifiers":0})" "\n");
  // The state of a release still holds the button being released: right button 64 plus Control 4
  // is 68.
  EXPECT_EQ(line(release_command(button_event(GDK_BUTTON_RELEASE, 3, 0, 0, 0, GDK_BUTTON3_MASK | GDK_CONTROL_MASK))),
            R"({"type":"mouseClick","x":0,"y":0,"button":"right","pressed":false,"clicks":1,"modifiers":68})" "\n");
  // Press and release agree on which buttons they leave out, so the page gets no half of a click
  // from these.
  for (guint button : {4u, 5u, 8u, 9u}) {
    EXPECT_EQ(press_command(button_event(GDK_BUTTON_PRESS, button, 0, 0), clicks), std::nullopt) << button;
    EXPECT_EQ(release_command(button_event(GDK_BUTTON_RELEASE, button, 0, 0)), std::nullopt) << button;
  }

  GdkEventMotion motion{};
  motion.x = 5.5;
  motion.y = 6.5;
  // Alt is 8 and the held middle button 32, together 40.
  motion.state = GDK_MOD1_MASK | GDK_BUTTON2_MASK;
  EXPECT_EQ(lines({motion_command(motion)}), R"({"type":"mouseMove","x":5,"y":6,"modifiers":40,"leave":false})" "\n");
  GdkEventCrossing leave{};
  // The pointer may be outside the view when it leaves, so the position is passed on as it is,
  // negative or past the edge, and not clamped to the view.
  leave.x = -1.5;
  leave.y = 600;
  EXPECT_EQ(lines({leave_command(leave)}), R"({"type":"mouseMove","x":-1,"y":600,"modifiers":0,"leave":true})" "\n");
}

TEST(BrowserInput, TheWheelSendsHundredsUpAndLeftPositive) {
  struct Case {
    GdkScrollDirection direction;
    double delta_x, delta_y;
    const char* sent;  // deltaX, deltaY; null for nothing sent
  };
  // Smooth deltas are multiplied by 100 with the sign turned, then truncated and saturated: -1.255
  // gives 125.5 and so 125, and 1e10 ends at the lowest 32-bit value. Whether anything is sent is
  // decided on the deltas before rounding, so 0.001 still goes out as 0 and 0, while a plain 0 and
  // 0 sends nothing.
  const Case cases[] = {
      {GDK_SCROLL_UP, 0, 0, R"("deltaX":0,"deltaY":100)"},
      {GDK_SCROLL_DOWN, 0, 0, R"("deltaX":0,"deltaY":-100)"},
      {GDK_SCROLL_LEFT, 0, 0, R"("deltaX":100,"deltaY":0)"},
      {GDK_SCROLL_RIGHT, 0, 0, R"("deltaX":-100,"deltaY":0)"},
      {GDK_SCROLL_SMOOTH, 0, 0.5, R"("deltaX":0,"deltaY":-50)"},
      {GDK_SCROLL_SMOOTH, -1.255, 2.5, R"("deltaX":125,"deltaY":-250)"},
      {GDK_SCROLL_SMOOTH, 0.001, 0, R"("deltaX":0,"deltaY":0)"},
      {GDK_SCROLL_SMOOTH, 1e10, 0, R"("deltaX":-2147483648,"deltaY":0)"},
      {GDK_SCROLL_SMOOTH, 0, 0, nullptr},
      // A direction GDK does not name, still within what the enum can hold.
      {static_cast<GdkScrollDirection>(7), 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    GdkEventScroll event{};
    event.direction = c.direction;
    event.delta_x = c.delta_x;
    event.delta_y = c.delta_y;
    event.x = 7.9;
    event.y = 8;
    event.state = GDK_CONTROL_MASK;
    // A null `sent` expects the empty string, which is what `line` gives for no command.
    const std::string expected = c.sent ? std::string(R"({"type":"mouseWheel","x":7,"y":8,)") + c.sent +
                                              R"(,"modifiers":4})" "\n"
                                        : "";
    EXPECT_EQ(line(wheel_command(event)), expected) << c.direction << " " << c.delta_x << " " << c.delta_y;
  }
}

TEST(BrowserInput, KeyPressesCarryTheirCharacterOrWhatTheInputMethodCommittedForThem) {
  struct Case {
    guint keyval;
    guint state;
    ImOutcome im;
    std::string sent;
  };
  constexpr guint ctrl = GDK_CONTROL_MASK;
  constexpr guint shift = GDK_SHIFT_MASK;
  // The expected key down, with nativeCode fixed at the default of `key_event`. The doubled braces
  // are fmt's way to write a single one.
  auto key = [](int code, int modifiers, int character) {
    return fmt::format(
        R"({{"type":"key","kind":"down","windowsCode":{},"nativeCode":38,"modifiers":{},"character":{}}})" "\n", code,
        modifiers, character);
  };
  // An input method that neither took the key nor committed text, so the character comes from the
  // key value itself.
  const ImOutcome none;
  // The code names the key and the character is what it types, so they part ways: `a` and `A`
  // share 65, Delete has a code but character 0, and é has a character but code 0. With an input
  // method the key keeps its own code and takes the committed character, as with 69 and 0xe9 for
  // an é made on the E key. The emoji is one code point but two UTF-16 units, and it travels as
  // text like the two-character commit.
  const Case cases[] = {
      {GDK_KEY_a, 0, none, key(65, 0, 'a')},
      {GDK_KEY_A, shift | GDK_LOCK_MASK, none, key(65, 2, 'A')},
      // Shortcuts are keys like any other: the page, and Chromium's own bindings, act on them.
      {GDK_KEY_a, ctrl, none, key(65, 4, 'a')},
      {GDK_KEY_Z, ctrl | shift, none, key(90, 6, 'Z')},
      {GDK_KEY_v, ctrl | GDK_MOD4_MASK, none, key(86, 4, 'v')},
      {GDK_KEY_c, ctrl | GDK_MOD1_MASK, none, key(67, 12, 'c')},
      {GDK_KEY_Return, 0, none, key(13, 0, 13)},
      {GDK_KEY_KP_Enter, 0, none, key(13, 0, 13)},
      {GDK_KEY_BackSpace, 0, none, key(8, 0, 8)},
      {GDK_KEY_ISO_Left_Tab, shift, none, key(9, 2, 9)},
      {GDK_KEY_Delete, 0, none, key(46, 0, 0)},
      {GDK_KEY_Escape, 0, none, key(27, 0, 0)},
      {GDK_KEY_eacute, 0, none, key(0, 0, 0xe9)},
      {GDK_KEY_space, 0, none, key(32, 0, ' ')},
      // A modifier's own key down holds it already.
      {GDK_KEY_Shift_L, 0, none, key(16, 2, 0)},
      {GDK_KEY_Control_R, shift, none, key(17, 6, 0)},
      // What the input method commits for a key travels with that key, once.
      {GDK_KEY_a, 0, {true, "a"}, key(65, 0, 'a')},
      {GDK_KEY_e, 0, {true, "\u00e9"}, key(69, 0, 0xe9)},
      {GDK_KEY_dead_acute, 0, {true, ""}, ""},
      {GDK_KEY_space, 0, {true, "\u65e5\u672c"}, "{\"type\":\"text\",\"text\":\"\u65e5\u672c\"}\n"},
      {GDK_KEY_space, 0, {true, "\U0001F600"}, "{\"type\":\"text\",\"text\":\"\U0001F600\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(gdk_keyval_name(c.keyval));
    // A fresh set for each case, because they share hardware code 38 and an earlier key would
    // otherwise satisfy the check below.
    PressedKeys pressed;
    EXPECT_EQ(lines(key_press_commands(key_event(GDK_KEY_PRESS, c.keyval, c.state), c.im, pressed)), c.sent);
    // The keycode is remembered just when a key command went out. If composing or a text commit
    // left it in the set, the release would send a key up for a key down the page never got.
    EXPECT_EQ(pressed.contains(38), std::string_view(c.sent).starts_with(R"({"type":"key")"));
  }
}

TEST(BrowserInput, AKeyUpGoesOutOnlyForAKeyWhoseKeyDownDid) {
  PressedKeys pressed;
  EXPECT_EQ(key_release_command(key_event(GDK_KEY_RELEASE, GDK_KEY_q, 0, 24), pressed), std::nullopt);
  (void)key_press_commands(key_event(GDK_KEY_PRESS, GDK_KEY_q, 0, 24), {}, pressed);
  (void)key_press_commands(key_event(GDK_KEY_PRESS, GDK_KEY_dead_grave, 0, 52), {true, ""}, pressed);
  // The dead key was kept by the input method and sent nothing, so its code 52 is not in the set
  // and its release below is dropped.
  EXPECT_EQ(pressed, (PressedKeys{24}));
  EXPECT_EQ(key_release_command(key_event(GDK_KEY_RELEASE, GDK_KEY_dead_grave, 0, 52), pressed), std::nullopt);
  // The key up carries the state of its own moment; a modifier's own key up no longer holds it.
  EXPECT_EQ(line(key_release_command(key_event(GDK_KEY_RELEASE, GDK_KEY_Q, GDK_SHIFT_MASK, 24), pressed)),
            R"({"type":"key","kind":"up","windowsCode":81,"nativeCode":24,"modifiers":2,"character":81})" "\n");
  EXPECT_TRUE(pressed.empty());
  // The first release took the code out of the set, so a second one has nothing to match.
  EXPECT_EQ(key_release_command(key_event(GDK_KEY_RELEASE, GDK_KEY_q, 0, 24), pressed), std::nullopt);
  (void)key_press_commands(key_event(GDK_KEY_PRESS, GDK_KEY_Shift_L, 0, 50), {}, pressed);
  // GDK's state is the one from just before the event, so Shift's own release still has the Shift
  // bit set, and the command must clear it to give 0.
  EXPECT_EQ(line(key_release_command(key_event(GDK_KEY_RELEASE, GDK_KEY_Shift_L, GDK_SHIFT_MASK, 50), pressed)),
            R"({"type":"key","kind":"up","windowsCode":16,"nativeCode":50,"modifiers":0,"character":0})" "\n");
}

TEST(BrowserInput, KeyCodesAgreeWithGdksOwnKeyValues) {
  // Keys that type the same place on a US keyboard share a code, such as apostrophe and double
  // quote at 222. Keys outside the table give 0, here the keypad 1, F13, Caps Lock, Super and é.
  const std::pair<guint, std::int32_t> cases[] = {
      {GDK_KEY_q, 81},           {GDK_KEY_KP_Enter, 13},   {GDK_KEY_KP_1, 0},         {GDK_KEY_BackSpace, 8},
      {GDK_KEY_Tab, 9},          {GDK_KEY_Return, 13},     {GDK_KEY_Escape, 27},      {GDK_KEY_Page_Up, 33},
      {GDK_KEY_Page_Down, 34},   {GDK_KEY_End, 35},        {GDK_KEY_Home, 36},        {GDK_KEY_Left, 37},
      {GDK_KEY_Up, 38},          {GDK_KEY_Right, 39},      {GDK_KEY_Down, 40},        {GDK_KEY_Insert, 45},
      {GDK_KEY_Delete, 46},      {GDK_KEY_F1, 112},        {GDK_KEY_F12, 123},        {GDK_KEY_F13, 0},
      {GDK_KEY_Shift_L, 16},     {GDK_KEY_Shift_R, 16},    {GDK_KEY_Control_L, 17},   {GDK_KEY_Control_R, 17},
      {GDK_KEY_Alt_L, 18},       {GDK_KEY_Alt_R, 18},      {GDK_KEY_Caps_Lock, 0},    {GDK_KEY_Super_L, 0},
      {GDK_KEY_Meta_L, 0},       {GDK_KEY_apostrophe, 222}, {GDK_KEY_quotedbl, 222},  {GDK_KEY_asciitilde, 192},
      {GDK_KEY_ISO_Left_Tab, 9}, {GDK_KEY_eacute, 0},
  };
  for (const auto& [keyval, code] : cases) {
    EXPECT_EQ(browser::key_code_for_keyval(keyval), code) << gdk_keyval_name(keyval);
  }
  // Shift 2, Control 4, Alt 8 and the three buttons 16, 32 and 64 add up to 126, which is 0x7e.
  EXPECT_EQ(browser::page_modifiers(GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_BUTTON1_MASK |
                                    GDK_BUTTON2_MASK | GDK_BUTTON3_MASK),
            0x7eu);
  EXPECT_EQ(browser::page_modifiers(GDK_LOCK_MASK | GDK_MOD4_MASK | GDK_SUPER_MASK | GDK_META_MASK | GDK_HYPER_MASK |
                                    GDK_BUTTON4_MASK | GDK_BUTTON5_MASK | GDK_MOD2_MASK),
            0u);
}

// ---- through a real view, to the scripted host ----

// No page has this number; the host reading a command for it shows it has read the ones before.
constexpr browser::PageNumber kInputMarkPage = 4000000000u;

// A browser service over the scripted host, whose log of commands lands in `commands_file`. The
// service gets no frame sink, as these tests look at commands and not at pictures.
struct InputFixture {
  InputFixture() : log_env("TARN_FAKE_HOST_LOG", commands_file.c_str()) {
    service = browser::BrowserService::create(browser::test::lay_fake_engine(test_support::make_temp_dir("home")),
                                              std::make_shared<browser::BrowserEvents>([](auto, auto) {}), nullptr);
  }
  ~InputFixture() { service->close_browser(); }

  // ASSERT macros return without a value and cannot be used in a function that returns one, so a
  // failure is recorded with EXPECT and the page comes back as 0.
  browser::PageNumber new_page() {
    auto info = service->new_page(browser::PageOwner::workspace("/home/me/repo"), std::nullopt);
    EXPECT_TRUE(info) << (info ? "" : browser::browser_error_message(info.error()));
    return info ? info->id : 0;
  }

  /// The person's input commands the host has read for `page`, once it has read all sent so far.
  std::string input_sent(browser::PageNumber page) {
    const auto marks = [&] { return commands_for(kInputMarkPage).size(); };
    // The log keeps the marks of earlier calls, so the wait is for one more than before. Waiting
    // for any mark would end at once on a second call, before the host had read the newest
    // commands.
    const std::size_t before = marks();
    EXPECT_TRUE(service->send_page_command(kInputMarkPage, bp::page_command::Stop{}));
    EXPECT_TRUE(browser::test::eventually([&] { return marks() > before; }));
    std::string out;
    for (const std::string& command : commands_for(page)) {
      // Other commands for the page are left out, so the expected text holds input alone. The
      // closing quote in the prefix keeps "key" from matching a longer type that begins the same
      // way.
      for (const char* type : {"mouseMove", "mouseClick", "mouseWheel", "key", "edit", "text", "focus"}) {
        if (command.starts_with(std::string(R"({"type":")") + type + "\"")) out += command + "\n";
      }
    }
    return out;
  }
  // Reads the log from the start on each call. Lines that do not parse, such as one still being
  // written, and host commands not meant for a page are passed over. Commands are serialised
  // again, so they compare in the same form as in the pure tests.
  std::vector<std::string> commands_for(browser::PageNumber page) {
    std::vector<std::string> found;
    std::istringstream read(test_support::read_file(commands_file));
    for (std::string line; std::getline(read, line);) {
      auto command = json::from_json<bp::HostCommand>(line);
      auto* for_page = command ? std::get_if<bp::host_command::Page>(&*command) : nullptr;
      if (for_page && for_page->page == page) found.push_back(json::to_json(for_page->command));
    }
    return found;
  }

  // The order matters: members are built as declared, and `log_env` needs the path. The service is
  // made in the constructor's body, when the variable is already set.
  std::filesystem::path commands_file = test_support::make_temp_dir("browser-input") / "commands.jsonl";
  test_support::ScopedEnv log_env;
  std::shared_ptr<browser::BrowserService> service;
};

// A window laid out as the shell's: a vertical box whose one child stands in for the web view.
struct InputWindow {
  // The widgets' initialisers below have run by the time this body does. Destroying the window
  // also destroys what it contains.
  InputWindow() {
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_box_pack_start(GTK_BOX(box), gtk_event_box_new(), TRUE, TRUE, 0);
  }
  ~InputWindow() { gtk_widget_destroy(window); }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
};

// Calls the widget's handlers directly, without the GDK queue, so they have run when this returns.
// The event is a copy on the stack whose window is borrowed from the widget, so it must not go to
// `gdk_event_free`. The result is the signal's own: TRUE when a handler took the event.
template <typename Event>
gboolean emit(GtkWidget* area, const char* signal, Event event) {
  event.window = gtk_widget_get_window(area);
  gboolean handled = FALSE;
  g_signal_emit_by_name(area, signal, &event, &handled);
  return handled;
}

TEST(BrowserInput, AViewSendsThePersonsInputToThePageItShowsAndNothingOnceHidden) {
  TARN_NEED_DISPLAY();
  InputFixture f;
  InputWindow window;
  // Declared after the window, so the registry is destroyed first, while the widget still exists.
  ViewRegistry views;
  const browser::PageNumber page = f.new_page();
  const browser::PageNumber other = f.new_page();
  ASSERT_TRUE(views.show_view(f.service.get(), GTK_WINDOW(window.window), "main", page, {0, 0, 200, 100}));
  GtkWidget* area = views.view("main");
  // Before it is realized a widget has no GDK window, and `emit` would hand the handlers a null
  // one.
  ASSERT_TRUE(gtk_widget_get_realized(area));

  GdkEventMotion motion{};
  motion.type = GDK_MOTION_NOTIFY;
  motion.x = 3;
  motion.y = 4;
  EXPECT_TRUE(emit(area, "motion-notify-event", motion));
  GdkEventCrossing leave{};
  leave.type = GDK_LEAVE_NOTIFY;
  EXPECT_FALSE(emit(area, "leave-notify-event", leave));
  EXPECT_TRUE(emit(area, "button-press-event", button_event(GDK_BUTTON_PRESS, 1, 10, 20, 100)));
  // This asks which widget has the focus inside its window, so it holds even if the desktop has
  // not given the window the keyboard.
  EXPECT_TRUE(gtk_widget_is_focus(area)) << "a press gives the view the keyboard";
  EXPECT_TRUE(emit(area, "button-release-event", button_event(GDK_BUTTON_RELEASE, 1, 10, 20, 150)));
  EXPECT_TRUE(emit(area, "button-press-event", button_event(GDK_BUTTON_PRESS, 1, 10, 20, 200)));
  // The view takes the extra double press, yet the log below has no line for it: three clicks for
  // four button events.
  EXPECT_TRUE(emit(area, "button-press-event", button_event(GDK_2BUTTON_PRESS, 1, 10, 20, 200)));
  GdkEventScroll scroll{};
  scroll.type = GDK_SCROLL;
  scroll.direction = GDK_SCROLL_SMOOTH;
  scroll.delta_y = 0.5;
  EXPECT_TRUE(emit(area, "scroll-event", scroll));
  GdkEventFocus focus{};
  focus.type = GDK_FOCUS_CHANGE;
  focus.in = TRUE;
  EXPECT_FALSE(emit(area, "focus-in-event", focus));
  EXPECT_EQ(f.input_sent(page),
            R"({"type":"mouseMove","x":3,"y":4,"modifiers":0,"leave":false}
{"type":"mouseMove","x":0,"y":0,"modifiers":0,"leave":true}
{"type":"mouseClick","x":10,"y":20,"button":"left","pressed":true,"clicks":1,"modifiers":0}
{"type":"mouseClick","x":10,"y":20,"button":"left","pressed":false,"clicks":1,"modifiers":0}
{"type":"mouseClick","x":10,"y":20,"button":"left","pressed":true,"clicks":2,"modifiers":0}
{"type":"mouseWheel","x":0,"y":0,"deltaX":0,"deltaY":-50,"modifiers":0}
{"type":"focus","focused":true}
)");
  EXPECT_FALSE(f.service->typed_mark(page)) << "pointing is not typing";

  // Keys the input method passes on; F5 is held while the view moves to another page.
  EXPECT_TRUE(emit(area, "key-press-event", key_event(GDK_KEY_PRESS, GDK_KEY_Return, 0, 36)));
  EXPECT_TRUE(emit(area, "key-release-event", key_event(GDK_KEY_RELEASE, GDK_KEY_Return, 0, 36)));
  EXPECT_TRUE(emit(area, "key-press-event", key_event(GDK_KEY_PRESS, GDK_KEY_F5, 0, 71)));
  const std::string keys = f.input_sent(page);
  // `find` gives npos when there is no key command, and `substr` throws past the end. The `min`
  // turns that into an empty string and an ordinary failed comparison.
  EXPECT_EQ(keys.substr(std::min(keys.size(), keys.find(R"({"type":"key")"))),
            R"({"type":"key","kind":"down","windowsCode":13,"nativeCode":36,"modifiers":0,"character":13}
{"type":"key","kind":"up","windowsCode":13,"nativeCode":36,"modifiers":0,"character":13}
{"type":"key","kind":"down","windowsCode":116,"nativeCode":71,"modifiers":0,"character":0}
)");
  EXPECT_TRUE(f.service->typed_mark(page));

  ASSERT_TRUE(views.show_view(f.service.get(), GTK_WINDOW(window.window), "main", other, {0, 0, 200, 100}));
  // F5 went down on the first page and comes up on the second. The pressed keys belong to the
  // view, and a command goes to the page shown at that moment, so `other` gets a key up without a
  // key down.
  EXPECT_TRUE(emit(area, "key-release-event", key_event(GDK_KEY_RELEASE, GDK_KEY_F5, 0, 71)));
  // A letter reaches the page as its key, whether the input method committed it or left it alone.
  EXPECT_TRUE(emit(area, "key-press-event", key_event(GDK_KEY_PRESS, GDK_KEY_a, 0, 38)));
  const std::string sent = f.input_sent(other);
  EXPECT_EQ(sent, R"({"type":"key","kind":"up","windowsCode":116,"nativeCode":71,"modifiers":0,"character":0}
{"type":"key","kind":"down","windowsCode":65,"nativeCode":38,"modifiers":0,"character":97}
)");
  EXPECT_TRUE(f.service->typed_mark(other));

  views.hide_view(f.service.get(), "main");
  // The view still reports the press as handled, though it has no page to send it to.
  EXPECT_TRUE(emit(area, "button-press-event", button_event(GDK_BUTTON_PRESS, 1, 10, 20, 5000)));
  EXPECT_EQ(f.input_sent(other), sent) << "a view that shows no page sends nothing";
}

// ---- through a real view, to a real page on the engine host ----

// The red, green and blue in the middle of the page's newest picture, or nothing before one.
std::optional<std::array<int, 3>> centre_colour(const ViewRegistry& views, browser::PageNumber page) {
  // The surface stays the registry's and is not destroyed here. Cairo asks for a flush before its
  // pixels are read directly.
  cairo_surface_t* surface = views.surface(page);
  if (surface == nullptr) return std::nullopt;
  cairo_surface_flush(surface);
  const int x = cairo_image_surface_get_width(surface) / 2;
  const int y = cairo_image_surface_get_height(surface) / 2;
  // The stride is in bytes and may exceed four times the width, so the row is found on the byte
  // pointer before the cast to 32-bit pixels.
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(row)[x];
  return std::array<int, 3>{int(argb >> 16 & 0xff), int(argb >> 8 & 0xff), int(argb & 0xff)};
}

// Runs the main loop's pending work until the page's picture is about `want`.
bool shows_colour(const ViewRegistry& views, browser::PageNumber page, std::array<int, 3> want) {
  // No main loop runs in the test, so its pending work is done here on each try, without blocking.
  // The tolerance is 12 per channel: a wanted 128 accepts 116 to 140.
  return browser::test::eventually(
      [&] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        const auto got = centre_colour(views, page);
        return got && std::abs((*got)[0] - want[0]) <= 12 && std::abs((*got)[1] - want[1]) <= 12 &&
               std::abs((*got)[2] - want[2]) <= 12;
      },
      std::chrono::seconds(20));
}

TEST(BrowserInput, AClickOnTheViewReachesARealPage) {
  TARN_NEED_DISPLAY();
  // The page turns orange only for a click whose `event.detail` is 1, so the click count must
  // arrive as well as the click.
  test_support::LoopbackServer server(std::map<std::string, std::string>{
      {"/", "<html><body style=\"margin:0;height:100vh;background:rgb(0,128,255)\" "
            "onclick=\"if (event.detail === 1) document.body.style.background = 'rgb(255,128,0)'\"></body></html>"}});
  const auto home = test_support::make_temp_dir("home");
  browser::test::lay_built_engine(home);
  auto views = std::make_shared<ViewRegistry>();
  auto service = browser::BrowserService::create(home, std::make_shared<browser::BrowserEvents>([](auto, auto) {}),
                                                 std::make_shared<ViewFrameSink>(views));
  InputWindow window;
  auto info = service->new_page(browser::PageOwner::workspace("/home/me/repo"), std::nullopt);
  ASSERT_TRUE(info) << browser::browser_error_message(info.error());
  ASSERT_TRUE(views->show_view(service.get(), GTK_WINDOW(window.window), "main", info->id, {0, 0, 300, 200}));
  ASSERT_TRUE(service->navigate(server.url("/")));
  // Seeing blue proves the page is loaded and drawn before the click, which would otherwise have
  // nothing to land on.
  ASSERT_TRUE(shows_colour(*views, info->id, {0, 128, 255})) << "the page never showed blue";

  GtkWidget* area = views->view("main");
  EXPECT_TRUE(emit(area, "button-press-event", button_event(GDK_BUTTON_PRESS, 1, 150, 100, 1000)));
  EXPECT_TRUE(emit(area, "button-release-event", button_event(GDK_BUTTON_RELEASE, 1, 150, 100, 1050)));
  EXPECT_TRUE(shows_colour(*views, info->id, {255, 128, 0})) << "the click did not reach the page";
  service->close_browser();
}

// A person's key on the view: its press and release, as GDK gives them with
// a US keymap.
struct Stroke {
  guint keyval;
  guint16 hardware;
  guint mask = 0;  // the state bit of a modifier key
};

// Plays a key with its modifiers held. As in GDK, an event's state is the one before it: for Shift
// and B, Shift goes down with state 0, B goes down and up with the Shift bit, and Shift comes up
// with the bit still set.
void strike(GtkWidget* area, const std::vector<Stroke>& held, Stroke key) {
  guint state = 0;
  for (const Stroke& modifier : held) {
    GdkEventKey press = key_event(GDK_KEY_PRESS, modifier.keyval, state, modifier.hardware);
    press.is_modifier = 1;
    emit(area, "key-press-event", press);
    state |= modifier.mask;
  }
  emit(area, "key-press-event", key_event(GDK_KEY_PRESS, key.keyval, state, key.hardware));
  emit(area, "key-release-event", key_event(GDK_KEY_RELEASE, key.keyval, state, key.hardware));
  // Modifiers come up in the reverse order, and a bit is cleared only after its own release has
  // been sent.
  for (auto modifier = held.rbegin(); modifier != held.rend(); ++modifier) {
    GdkEventKey release = key_event(GDK_KEY_RELEASE, modifier->keyval, state, modifier->hardware);
    release.is_modifier = 1;
    emit(area, "key-release-event", release);
    state &= ~modifier->mask;
  }
}

TEST(BrowserInput, ThePersonsKeysReachARealPageAsChromiumGivesThemAndComposedTextOnce) {
  TARN_NEED_DISPLAY();
  // GTK's own input method, which composes dead keys, whatever the machine has set.
  test_support::ScopedEnv input_method("GTK_IM_MODULE", "gtk-im-context-simple");
  test_support::LoopbackServer server(std::map<std::string, std::string>{{"/", browser::test::key_log_page()}});
  const auto home = test_support::make_temp_dir("home");
  browser::test::lay_built_engine(home);
  auto views = std::make_shared<ViewRegistry>();
  auto service = browser::BrowserService::create(home, std::make_shared<browser::BrowserEvents>([](auto, auto) {}),
                                                 std::make_shared<ViewFrameSink>(views));
  InputWindow window;
  auto info = service->new_page(browser::PageOwner::workspace("/home/me/repo"), std::nullopt);
  ASSERT_TRUE(info) << browser::browser_error_message(info.error());
  ASSERT_TRUE(views->show_view(service.get(), GTK_WINDOW(window.window), "main", info->id, {0, 0, 400, 300}));
  ASSERT_TRUE(service->navigate(server.url("/")));
  ASSERT_TRUE(browser::test::eventually([&] { return service->page_facts(info->id)->title == "Key log"; }));

  GtkWidget* area = views->view("main");
  EXPECT_TRUE(emit(area, "button-press-event", button_event(GDK_BUTTON_PRESS, 1, 60, 40, 1000)));
  EXPECT_TRUE(emit(area, "button-release-event", button_event(GDK_BUTTON_RELEASE, 1, 60, 40, 1050)));
  // The keys must wait until the field reports focus. Sent earlier, they could reach the page with
  // no field to type in.
  ASSERT_TRUE(browser::test::eventually([&] { return browser::test::page_key_log(*service, info->id) == "focus a"; }));
  const Stroke shift{GDK_KEY_Shift_L, 50, GDK_SHIFT_MASK};
  const Stroke control{GDK_KEY_Control_L, 37, GDK_CONTROL_MASK};
  const Stroke tab{GDK_KEY_Tab, 23};
  // The strokes type, move forward and back between fields, select and delete, then press Return.
  // Their order has to match the log in `chromium_key_log`, which is compared as a whole.
  strike(area, {}, {GDK_KEY_a, 38});
  strike(area, {shift}, {GDK_KEY_B, 56});
  strike(area, {}, tab);
  strike(area, {shift}, {GDK_KEY_ISO_Left_Tab, 23});
  strike(area, {control}, {GDK_KEY_a, 38});
  strike(area, {}, {GDK_KEY_BackSpace, 22});
  strike(area, {}, tab);
  strike(area, {}, tab);
  strike(area, {}, {GDK_KEY_Return, 36});
  const std::string typed = browser::test::chromium_key_log();
  std::string log;
  // The last log read is kept outside the lambda so that a failure can print it.
  EXPECT_TRUE(browser::test::eventually([&] { return (log = browser::test::page_key_log(*service, info->id)) == typed; }))
      << log;

  // A dead key and the letter it accents: the input method's é comes once, with the letter's key.
  strike(area, {}, {GDK_KEY_dead_acute, 48});
  strike(area, {}, {GDK_KEY_e, 26});
  // The dead key leaves no line, neither down nor up. The E key then goes down with code 69 and
  // character 233, which is é, and the text is inserted once. Its key up says "e", because a
  // release takes its character from its own key value and not from what was committed. The page's
  // log only grows, so the new lines follow the earlier ones.
  const std::string composed = typed + "\n"
      R"(keydown t "é" KeyE 69)" "\n"
      R"(keypress t "é" KeyE 233)" "\n"
      R"(input t insertText "é" "\né")" "\n"
      R"(keyup t "e" KeyE 69)";
  EXPECT_TRUE(browser::test::eventually([&] { return (log = browser::test::page_key_log(*service, info->id)) == composed; }))
      << log;
  service->close_browser();
}

}  // namespace
}  // namespace tarn::shell
