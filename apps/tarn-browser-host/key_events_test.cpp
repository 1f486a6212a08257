#include "key_events.hpp"

#include <gtest/gtest.h>

namespace tarn_browser_host {
namespace {

namespace bp = browser_protocol;
namespace json = tarn_core::json;
using Key = bp::page_command::Key;
constexpr auto down = bp::KeyKind::Down;

TEST(KeyEvents, KeysCarryTheirDomKeyAndCodeAndTypeOnlyWhatAKeyboardTypes) {
  struct Case {
    Key key;
    const char* event;
  };
  const Case cases[] = {
      {Key{down, 65, 38, 0, 'a'},
       R"({"type":"keyDown","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":38,"modifiers":0,"key":"a","code":"KeyA","text":"a","unmodifiedText":"a"})"},
      {Key{bp::KeyKind::Up, 66, 56, bp::kShift, 'B'},
       R"({"type":"keyUp","windowsVirtualKeyCode":66,"nativeVirtualKeyCode":56,"modifiers":8,"key":"B","code":"KeyB"})"},
      // Control makes a letter's control character, which selects rather than types.
      {Key{down, 65, 38, bp::kControl, 'a'},
       R"({"type":"keyDown","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":38,"modifiers":2,"key":"a","code":"KeyA","text":"\u0001","unmodifiedText":"\u0001"})"},
      {Key{down, 49, 10, bp::kControl, '1'},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":49,"nativeVirtualKeyCode":10,"modifiers":2,"key":"1","code":"Digit1"})"},
      {Key{down, 65, 38, bp::kAlt, 'a'},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":65,"nativeVirtualKeyCode":38,"modifiers":1,"key":"a","code":"KeyA"})"},
      {Key{down, 75, 45, 0x80, 'k'},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":75,"nativeVirtualKeyCode":45,"modifiers":4,"key":"k","code":"KeyK"})"},
      {Key{down, 16, 62, bp::kShift, 0},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":16,"nativeVirtualKeyCode":62,"modifiers":8,"key":"Shift","code":"ShiftRight","location":2})"},
      // Tab and Backspace act on their key down alone; Return types a carriage return.
      {Key{down, 9, 23, bp::kShift, 9},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":9,"nativeVirtualKeyCode":23,"modifiers":8,"key":"Tab","code":"Tab"})"},
      {Key{down, 8, 22, 0, 8},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":8,"nativeVirtualKeyCode":22,"modifiers":0,"key":"Backspace","code":"Backspace"})"},
      {Key{down, 13, 104, 0, 13},
       R"({"type":"keyDown","windowsVirtualKeyCode":13,"nativeVirtualKeyCode":104,"modifiers":0,"key":"Enter","code":"NumpadEnter","location":3,"text":"\r","unmodifiedText":"\r"})"},
      {Key{down, 32, 65, 0, ' '},
       R"({"type":"keyDown","windowsVirtualKeyCode":32,"nativeVirtualKeyCode":65,"modifiers":0,"key":" ","code":"Space","text":" ","unmodifiedText":" "})"},
      {Key{down, 0, 26, 0, 0xe9},
       R"({"type":"keyDown","windowsVirtualKeyCode":0,"nativeVirtualKeyCode":26,"modifiers":0,"key":"é","code":"KeyE","text":"é","unmodifiedText":"é"})"},
      {Key{down, 0, 0, 0, 0},
       R"({"type":"rawKeyDown","windowsVirtualKeyCode":0,"nativeVirtualKeyCode":0,"modifiers":0,"key":"Unidentified"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::write(key_event(c.key)), c.event);
}

}  // namespace
}  // namespace tarn_browser_host
