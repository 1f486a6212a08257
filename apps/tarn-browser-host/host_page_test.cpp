/*
 * Checks the translation of desktop input into DevTools calls with a table of commands and the
 * exact text expected for each. It needs no page, pipe or Chromium, because input_calls is a plain
 * function of the command.
 */
#include "host_page.hpp"

#include <gtest/gtest.h>

namespace tarn_browser_host {
namespace {

namespace json = tarn_core::json;
namespace pc = bp::page_command;

// The rows pin the numbers that differ between the two sides: Shift becomes 8, Control with Alt
// becomes 2 + 1 = 3, and a right press with middle held gives buttons 4 + 2 = 6. Stop stands for
// the commands that are not input and yield no call.
TEST(InputCalls, DesktopInputBecomesDevToolsInputWithItsOwnBitsAndDirections) {
  struct Case {
    bp::PageCommand command;
    std::string calls;
  };
  const Case cases[] = {
      {pc::MouseMove{5, 6, bp::kShift | bp::kLeftButton, false},
       R"([Input.dispatchMouseEvent {"type":"mouseMoved","x":5,"y":6,"modifiers":8,"buttons":1}])"},
      {pc::MouseMove{5, 6, 0, true},
       R"([Input.dispatchMouseEvent {"type":"mouseMoved","x":-1,"y":-1,"modifiers":0,"buttons":0}])"},
      {pc::MouseClick{1, 2, bp::MouseButton::Right, true, 2, bp::kControl | bp::kAlt | bp::kMiddleButton},
       R"([Input.dispatchMouseEvent {"type":"mousePressed","x":1,"y":2,"button":"right","buttons":6,"clickCount":2,"modifiers":3}])"},
      {pc::MouseClick{1, 2, bp::MouseButton::Left, false, 1, bp::kLeftButton},
       R"([Input.dispatchMouseEvent {"type":"mouseReleased","x":1,"y":2,"button":"left","buttons":0,"clickCount":1,"modifiers":0}])"},
      // Toward the top of the page here is a negative delta in DevTools.
      {pc::MouseWheel{3, 4, 100, 200, 0},
       R"([Input.dispatchMouseEvent {"type":"mouseWheel","x":3,"y":4,"deltaX":-100,"deltaY":-200,"modifiers":0,"buttons":0}])"},
      {pc::Key{bp::KeyKind::Down, 13, 36, 0, 13},
       R"([Input.dispatchKeyEvent {"type":"keyDown","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":36,"modifiers":0,"key":"Enter","code":"Enter","text":"\r","unmodifiedText":"\r"}])"},
      // An edit is its Control shortcut, which carries the command.
      {pc::Edit{bp::EditCommand::SelectAll},
       R"([Input.dispatchKeyEvent {"type":"keyDown","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":38,"modifiers":2,"key":"a","code":"KeyA","text":"\u0001","unmodifiedText":"\u0001","commands":["selectAll"]}])"
       R"([Input.dispatchKeyEvent {"type":"keyUp","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":38,"modifiers":2,"key":"a","code":"KeyA"}])"},
      {pc::Text{"héllo"}, R"([Input.insertText {"text":"héllo"}])"},
      {pc::Focus{true}, R"([Emulation.setFocusEmulationEnabled {"enabled":true}])"},
      {pc::Stop{}, ""},
  };
  for (const auto& c : cases) {
    std::string calls;
    // Calls are joined in order, so an edit's key down must come before its key up. The parameters
    // are compared as written JSON, so reordering members in input_calls fails the test too.
    for (const auto& call : input_calls(c.command)) calls += "[" + call.method + " " + json::write(call.params) + "]";
    EXPECT_EQ(calls, c.calls);
  }
}

}  // namespace
}  // namespace tarn_browser_host
