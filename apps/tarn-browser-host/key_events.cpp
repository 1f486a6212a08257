#include "key_events.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace tarn_browser_host {

namespace bp = browser_protocol;
namespace json = tarn_core::json;

namespace {

constexpr std::uint32_t kMeta = 0x80;

/// The DOM key names of the keys that carry no character, by Windows key code.
constexpr std::pair<std::int32_t, std::string_view> kKeyNames[] = {
    {8, "Backspace"},   {9, "Tab"},         {13, "Enter"},     {16, "Shift"},       {17, "Control"},
    {18, "Alt"},        {19, "Pause"},      {20, "CapsLock"},  {27, "Escape"},      {33, "PageUp"},
    {34, "PageDown"},   {35, "End"},        {36, "Home"},      {37, "ArrowLeft"},   {38, "ArrowUp"},
    {39, "ArrowRight"}, {40, "ArrowDown"},  {45, "Insert"},    {46, "Delete"},      {91, "Meta"},
    {92, "Meta"},       {93, "ContextMenu"}, {112, "F1"},      {113, "F2"},         {114, "F3"},
    {115, "F4"},        {116, "F5"},        {117, "F6"},       {118, "F7"},         {119, "F8"},
    {120, "F9"},        {121, "F10"},       {122, "F11"},      {123, "F12"},        {144, "NumLock"},
    {145, "ScrollLock"},
};

struct PhysicalKey {
  std::int32_t x_code;
  std::string_view code;
  int location;  // 0 standard, 1 left, 2 right, 3 keypad
};

/// The DOM codes of a PC keyboard by X key code (evdev's plus 8), as Chromium reads them.
constexpr PhysicalKey kPhysicalKeys[] = {
    {9, "Escape", 0},         {10, "Digit1", 0},        {11, "Digit2", 0},       {12, "Digit3", 0},
    {13, "Digit4", 0},        {14, "Digit5", 0},        {15, "Digit6", 0},       {16, "Digit7", 0},
    {17, "Digit8", 0},        {18, "Digit9", 0},        {19, "Digit0", 0},       {20, "Minus", 0},
    {21, "Equal", 0},         {22, "Backspace", 0},     {23, "Tab", 0},          {24, "KeyQ", 0},
    {25, "KeyW", 0},          {26, "KeyE", 0},          {27, "KeyR", 0},         {28, "KeyT", 0},
    {29, "KeyY", 0},          {30, "KeyU", 0},          {31, "KeyI", 0},         {32, "KeyO", 0},
    {33, "KeyP", 0},          {34, "BracketLeft", 0},   {35, "BracketRight", 0}, {36, "Enter", 0},
    {37, "ControlLeft", 1},   {38, "KeyA", 0},          {39, "KeyS", 0},         {40, "KeyD", 0},
    {41, "KeyF", 0},          {42, "KeyG", 0},          {43, "KeyH", 0},         {44, "KeyJ", 0},
    {45, "KeyK", 0},          {46, "KeyL", 0},          {47, "Semicolon", 0},    {48, "Quote", 0},
    {49, "Backquote", 0},     {50, "ShiftLeft", 1},     {51, "Backslash", 0},    {52, "KeyZ", 0},
    {53, "KeyX", 0},          {54, "KeyC", 0},          {55, "KeyV", 0},         {56, "KeyB", 0},
    {57, "KeyN", 0},          {58, "KeyM", 0},          {59, "Comma", 0},        {60, "Period", 0},
    {61, "Slash", 0},         {62, "ShiftRight", 2},    {63, "NumpadMultiply", 3}, {64, "AltLeft", 1},
    {65, "Space", 0},         {66, "CapsLock", 0},      {67, "F1", 0},           {68, "F2", 0},
    {69, "F3", 0},            {70, "F4", 0},            {71, "F5", 0},           {72, "F6", 0},
    {73, "F7", 0},            {74, "F8", 0},            {75, "F9", 0},           {76, "F10", 0},
    {77, "NumLock", 0},       {78, "ScrollLock", 0},    {79, "Numpad7", 3},      {80, "Numpad8", 3},
    {81, "Numpad9", 3},       {82, "NumpadSubtract", 3}, {83, "Numpad4", 3},     {84, "Numpad5", 3},
    {85, "Numpad6", 3},       {86, "NumpadAdd", 3},     {87, "Numpad1", 3},      {88, "Numpad2", 3},
    {89, "Numpad3", 3},       {90, "Numpad0", 3},       {91, "NumpadDecimal", 3}, {94, "IntlBackslash", 0},
    {95, "F11", 0},           {96, "F12", 0},           {104, "NumpadEnter", 3}, {105, "ControlRight", 2},
    {106, "NumpadDivide", 3}, {107, "PrintScreen", 0},  {108, "AltRight", 2},    {110, "Home", 0},
    {111, "ArrowUp", 0},      {112, "PageUp", 0},       {113, "ArrowLeft", 0},   {114, "ArrowRight", 0},
    {115, "End", 0},          {116, "ArrowDown", 0},    {117, "PageDown", 0},    {118, "Insert", 0},
    {119, "Delete", 0},       {127, "Pause", 0},        {133, "MetaLeft", 1},    {134, "MetaRight", 2},
    {135, "ContextMenu", 0},
};

std::string_view key_name(std::int32_t windows_code) {
  for (const auto& [code, name] : kKeyNames) {
    if (code == windows_code) return name;
  }
  return {};
}

const PhysicalKey* physical_key(std::int32_t x_code) {
  for (const PhysicalKey& key : kPhysicalKeys) {
    if (key.x_code == x_code) return &key;
  }
  return nullptr;
}

bool printable(std::uint16_t c) { return c >= 0x20 && !(c >= 0x7f && c <= 0x9f) && !(c >= 0xd800 && c <= 0xdfff); }

std::string utf8(std::uint16_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
  return out;
}

/// What a key down types, as an X keyboard gives it: its character, a
/// carriage return for Return, the control character of a letter with
/// Control, and nothing with Alt or Meta or for keys without one.
std::string typed_text(const bp::page_command::Key& key) {
  if ((key.modifiers & (bp::kAlt | kMeta)) != 0) return {};
  const std::uint16_t c = key.character;
  if ((key.modifiers & bp::kControl) != 0) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter ? std::string(1, static_cast<char>(c & 0x1f)) : std::string();
  }
  if (c == 13) return "\r";
  return printable(c) ? utf8(c) : std::string();
}

}  // namespace

int cdp_modifiers(std::uint32_t bits) {
  return ((bits & bp::kAlt) ? 1 : 0) | ((bits & bp::kControl) ? 2 : 0) | ((bits & kMeta) ? 4 : 0) |
         ((bits & bp::kShift) ? 8 : 0);
}

json::Object key_event(const bp::page_command::Key& key) {
  const bool down = key.kind == bp::KeyKind::Down;
  const std::string text = down ? typed_text(key) : std::string();
  std::string dom_key(key_name(key.windows_code));
  if (dom_key.empty()) dom_key = printable(key.character) ? utf8(key.character) : "Unidentified";
  json::Object params;
  // A key down with text is what makes keypress and input follow; without, the page gets the keydown alone.
  params.append("type", json::Value(!down ? "keyUp" : text.empty() ? "rawKeyDown" : "keyDown"));
  params.append("windowsVirtualKeyCode", key.windows_code);
  params.append("nativeVirtualKeyCode", key.native_code);
  params.append("modifiers", cdp_modifiers(key.modifiers));
  params.append("key", json::Value(dom_key));
  if (const PhysicalKey* physical = physical_key(key.native_code)) {
    params.append("code", json::Value(physical->code));
    if (physical->location != 0) params.append("location", physical->location);
  }
  if (!text.empty()) {
    params.append("text", text);
    params.append("unmodifiedText", text);
  }
  return params;
}

std::vector<json::Object> edit_key_events(bp::EditCommand command) {
  struct Shortcut {
    std::int32_t windows_code;
    std::int32_t x_code;
    char letter;
    std::uint32_t modifiers;
    std::string_view name;
  };
  constexpr Shortcut kShortcuts[] = {
      {'Z', 52, 'z', bp::kControl, "undo"},           {'Z', 52, 'Z', bp::kControl | bp::kShift, "redo"},
      {'X', 53, 'x', bp::kControl, "cut"},            {'C', 54, 'c', bp::kControl, "copy"},
      {'V', 55, 'v', bp::kControl, "paste"},          {'A', 38, 'a', bp::kControl, "selectAll"},
  };
  const Shortcut& shortcut = kShortcuts[static_cast<std::size_t>(command)];
  bp::page_command::Key key{bp::KeyKind::Down, shortcut.windows_code, shortcut.x_code, shortcut.modifiers,
                            static_cast<std::uint16_t>(shortcut.letter)};
  json::Object down = key_event(key);
  down.append("commands", json::Array{json::Value(shortcut.name)});
  key.kind = bp::KeyKind::Up;
  return {std::move(down), key_event(key)};
}

}  // namespace tarn_browser_host
