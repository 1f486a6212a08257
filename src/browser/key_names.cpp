/*
 * Translates between key numberings with fixed tables and ASCII ranges. A GDK key value or a
 * written combination becomes a virtual-key code, and such a code becomes an X key position or a
 * recorded name. parse_key_combination strips the modifiers from the front and leaves the last
 * part to key_of, which shares punctuation_code with the path for typed keys. Nothing here keeps
 * state, and input that is not known gives 0, nothing, or the character unchanged.
 */
#include "browser/key_names.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>

#include "browser_protocol/host_protocol.hpp"

namespace tarn::browser {
namespace {

namespace bp = browser_protocol;

// Set only by written combinations; page_modifiers has no GDK bit that leads to it.
inline constexpr std::uint32_t kCommand = 0x80;

// GDK modifier state bits.
inline constexpr std::uint32_t kGdkShift = 1u << 0;
inline constexpr std::uint32_t kGdkControl = 1u << 2;
inline constexpr std::uint32_t kGdkMod1 = 1u << 3;
inline constexpr std::uint32_t kGdkButton1 = 1u << 8;
inline constexpr std::uint32_t kGdkButton2 = 1u << 9;
inline constexpr std::uint32_t kGdkButton3 = 1u << 10;

// Several key values may share one code, as both Shift keys give 16, so the table is searched by
// key value only and can't be read backwards.
struct KeyvalCode {
  std::uint32_t keyval;
  std::int32_t code;
};

// GDK key values outside the printable ASCII range.
constexpr std::array<KeyvalCode, 25> kFunctionKeys{{
    {0xff08, 8},    // BackSpace
    {0xff09, 9},    // Tab
    {0xfe20, 9},    // ISO_Left_Tab: what Tab gives with Shift held
    {0xff0d, 13},   // Return
    {0xff8d, 13},   // KP_Enter
    {0xff1b, 27},   // Escape
    {0xff55, 33},   // Page_Up
    {0xff56, 34},   // Page_Down
    {0xff57, 35},   // End
    {0xff50, 36},   // Home
    {0xff51, 37},   // Left
    {0xff52, 38},   // Up
    {0xff53, 39},   // Right
    {0xff54, 40},   // Down
    {0xff63, 45},   // Insert
    {0xffff, 46},   // Delete
    {0xffe1, 16},   // Shift_L
    {0xffe2, 16},   // Shift_R
    {0xffe3, 17},   // Control_L
    {0xffe4, 17},   // Control_R
    {0xffe9, 18},   // Alt_L
    {0xffea, 18},   // Alt_R
    {0x0020, 32},   // space
    {0x0027, 222},  // apostrophe
    {0x0022, 222},  // quotedbl
}};

// Both signs of a US key give the same code, so it makes no difference whether Shift was held: ':'
// and ';' are both 186. Quotes are not covered here, as kFunctionKeys has them, and a sign such as
// '!' gives 0.
std::int32_t punctuation_code(char c) {
  switch (c) {
    case '+': case '=': return 187;
    case ',': case '<': return 188;
    case '-': case '_': return 189;
    case '.': case '>': return 190;
    case '/': case '?': return 191;
    case ':': case ';': return 186;
    case '[': case '{': return 219;
    case '\\': case '|': return 220;
    case ']': case '}': return 221;
    case '`': case '~': return 192;
    default: return 0;
  }
}

// Changes A to Z only and ignores the locale, so the bytes of a UTF-8 character pass through
// untouched.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Expects the name in lower case and compares it whole. An empty name matches nothing, which is
// how "+a" gets refused.
std::optional<std::uint32_t> modifier_bit(std::string_view name) {
  static constexpr std::pair<std::string_view, std::uint32_t> kNames[] = {
      {"shift", bp::kShift}, {"ctrl", bp::kControl}, {"control", bp::kControl}, {"alt", bp::kAlt},
      {"option", bp::kAlt},  {"cmd", kCommand},      {"command", kCommand},     {"meta", kCommand},
      {"super", kCommand},
  };
  for (const auto& [known, bit] : kNames) {
    if (name == known) return bit;
  }
  return std::nullopt;
}

struct NamedKey {
  std::string_view name;
  std::int32_t code;
  std::uint32_t character;
};

// Names must be in lower case, since key_of lowers the text before it compares. The character is 0
// for keys that type nothing. The single blank has to be listed, because the one-character rules
// in key_of know only letters, digits and a few signs.
constexpr NamedKey kNamedKeys[] = {
    {" ", 32, 32},        {"space", 32, 32},     {"enter", 13, 13},     {"return", 13, 13},
    {"tab", 9, 9},        {"backspace", 8, 8},   {"esc", 27, 0},        {"escape", 27, 0},
    {"del", 46, 0},       {"delete", 46, 0},     {"home", 36, 0},       {"end", 35, 0},
    {"pageup", 33, 0},    {"pagedown", 34, 0},   {"up", 38, 0},         {"arrowup", 38, 0},
    {"down", 40, 0},      {"arrowdown", 40, 0},  {"left", 37, 0},       {"arrowleft", 37, 0},
    {"right", 39, 0},     {"arrowright", 39, 0},
};

std::optional<KeyCombination> key_of(std::string_view key, std::uint32_t modifiers) {
  const std::string name = ascii_lower(key);
  for (const NamedKey& named : kNamedKeys) {
    if (name == named.name) return KeyCombination{named.code, modifiers, named.character};
  }
  // A single "f" is a letter and goes on to the rules below. Anything longer that starts with "f"
  // is decided here, so "fx" is refused.
  if (name.size() > 1 && name.front() == 'f') {
    std::string_view digits = std::string_view(name).substr(1);
    if (digits.front() == '+') digits.remove_prefix(1);  // from_chars takes only a minus sign
    int n = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole rest must be a number from 1 to 12: "f1.5" stops at the dot and "f13" is out of
    // range, while "f05" reads as 5 and gives 111 + 5 = 116.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > 12) {
      return std::nullopt;
    }
    return KeyCombination{111 + n, modifiers, 0};
  }
  if (name.size() != 1) return std::nullopt;
  const char c = name.front();
  // The code is that of the upper-case letter, the character always the lower-case one: "A" and
  // "a" both give 65 with 'a'. A Shift in the modifiers does not change the character.
  if (c >= 'a' && c <= 'z') return KeyCombination{c - 'a' + 'A', modifiers, static_cast<std::uint32_t>(c)};
  if (c >= '0' && c <= '9') return KeyCombination{c, modifiers, static_cast<std::uint32_t>(c)};
  // Fewer signs than punctuation_code knows: "ctrl+;" is refused although a typed ';' has a code.
  static constexpr std::string_view kSigns = "+=,-./";
  if (kSigns.find(c) != std::string_view::npos) {
    return KeyCombination{punctuation_code(c), modifiers, static_cast<std::uint32_t>(c)};
  }
  return std::nullopt;
}

}  // namespace

std::int32_t key_code_for_keyval(std::uint32_t keyval) {
  if (keyval >= '0' && keyval <= '9') return static_cast<std::int32_t>(keyval);
  if (keyval >= 'A' && keyval <= 'Z') return static_cast<std::int32_t>(keyval);
  if (keyval >= 'a' && keyval <= 'z') return static_cast<std::int32_t>(keyval - 'a' + 'A');
  if (keyval >= 0xffbe && keyval <= 0xffc9) return static_cast<std::int32_t>(112 + (keyval - 0xffbe));  // F1 to F12
  // Has to come before the punctuation, since the two quote signs are found only in this table.
  for (const KeyvalCode& key : kFunctionKeys) {
    if (key.keyval == keyval) return key.code;
  }
  // The range check keeps the cast to char from cutting a larger value down to some ASCII sign;
  // 0xe9 ends up as 0.
  if (keyval > 0x20 && keyval < 0x7f) return punctuation_code(static_cast<char>(keyval));
  return 0;
}

std::uint32_t page_modifiers(std::uint32_t gdk_state) {
  static constexpr std::pair<std::uint32_t, std::uint32_t> kBits[] = {
      {kGdkShift, bp::kShift},         {kGdkControl, bp::kControl},       {kGdkMod1, bp::kAlt},
      {kGdkButton1, bp::kLeftButton},  {kGdkButton2, bp::kMiddleButton},  {kGdkButton3, bp::kRightButton},
  };
  std::uint32_t modifiers = 0;
  // Each bit is moved on its own because the two layouts differ: Shift and Control are bits 0 and
  // 2 in GDK's state.
  for (const auto& [gdk, page] : kBits) {
    if ((gdk_state & gdk) != 0) modifiers |= page;
  }
  return modifiers;
}

std::optional<KeyCombination> parse_key_combination(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  // A lone plus is the key itself, and only here are blanks around it ignored. The loop below
  // would take it for a separator after an empty modifier name and refuse it.
  if (first != std::string_view::npos && text.substr(first, last - first + 1) == "+") return key_of("+", 0);

  std::uint32_t modifiers = 0;
  for (;;) {
    const auto plus = text.find('+');
    if (plus == std::string_view::npos) break;
    // Each part before a plus must be a modifier: "Control+Shift+A" sets two bits and leaves "A".
    // Naming one twice just sets the same bit again. In "Control++" the second round finds an
    // empty name and refuses the text.
    const auto bit = modifier_bit(ascii_lower(text.substr(0, plus)));
    if (!bit) return std::nullopt;
    modifiers |= *bit;
    text.remove_prefix(plus + 1);
  }
  if (text.empty()) return std::nullopt;
  return key_of(text, modifiers);
}

std::int32_t us_key_position(std::int32_t key_code) {
  // The letters by row, from Q, A and Z: X numbers the keys left to right.
  static constexpr std::string_view kRows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr std::int32_t kRowStarts[] = {24, 38, 52};
  // The test for A to Z sits in the loop's condition, so the cast to char loses nothing. 'S' has
  // index 1 in the second row and gives 38 + 1 = 39.
  for (std::size_t row = 0; key_code >= 'A' && key_code <= 'Z' && row < 3; ++row) {
    if (const auto at = kRows[row].find(static_cast<char>(key_code)); at != std::string_view::npos) {
      return kRowStarts[row] + static_cast<std::int32_t>(at);
    }
  }
  // On the keyboard 0 follows 9, so 1 to 9 take positions 10 to 18 and 0 takes 19.
  if (key_code == '0') return 19;
  if (key_code >= '1' && key_code <= '9') return 10 + (key_code - '1');
  if (key_code >= 112 && key_code <= 121) return 67 + (key_code - 112);  // F1 to F10
  // F11 and F12 (122 and 123) are listed here because their positions don't continue the run of F1
  // to F10, which ends at 76.
  static constexpr std::pair<std::int32_t, std::int32_t> kKeys[] = {
      {8, 22},   {9, 23},   {13, 36},  {16, 50},  {17, 37},  {18, 64},  {27, 9},   {32, 65},  {33, 112},
      {34, 117}, {35, 115}, {36, 110}, {37, 113}, {38, 111}, {39, 114}, {40, 116}, {45, 118}, {46, 119},
      {91, 133}, {122, 95}, {123, 96}, {186, 47}, {187, 21}, {188, 59}, {189, 20}, {190, 60}, {191, 61},
      {192, 49}, {219, 34}, {220, 51}, {221, 35}, {222, 48},
  };
  for (const auto& [code, position] : kKeys) {
    if (code == key_code) return position;
  }
  return 0;
}

std::uint32_t us_shifted(std::uint32_t character) {
  if (character >= 'a' && character <= 'z') return character - 'a' + 'A';
  // The two strings run in parallel: the sign at one index in kShifted lies over the one at the
  // same index in kPlain, as '1' and '!' at index 0. A change to one needs the same change in the
  // other.
  static constexpr std::string_view kPlain = "1234567890-=[]\\;',./`";
  static constexpr std::string_view kShifted = "!@#$%^&*()_+{}|:\"<>?~";
  // Without the limit the cast would shorten larger values, and 0x131 would be taken for '1'.
  const auto at = character < 0x80 ? kPlain.find(static_cast<char>(character)) : std::string_view::npos;
  return at == std::string_view::npos ? character : static_cast<std::uint32_t>(kShifted[at]);
}

// The views point at string literals, so they stay valid for as long as the caller likes. Keys
// without a name of their own here, such as letters and Space, give nothing.
std::optional<std::string_view> recorded_key_name(std::int32_t key_code) {
  switch (key_code) {
    case 8: return "Backspace";
    case 9: return "Tab";
    case 13: return "Enter";
    case 27: return "Escape";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "ArrowLeft";
    case 38: return "ArrowUp";
    case 39: return "ArrowRight";
    case 40: return "ArrowDown";
    case 46: return "Delete";
    default: return std::nullopt;
  }
}

}  // namespace tarn::browser
