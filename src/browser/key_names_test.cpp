/*
 * Checks the key tables row by row against numbers written out by hand, not against the protocol's
 * constants, so a changed constant shows up as a failure. Combinations are tested both for what
 * they yield and for being refused; key values, modifier states and recorded names follow.
 * us_key_position and us_shifted are not called here.
 */
#include "browser/key_names.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tarn::browser {
namespace {

struct Combination {
  const char* text;
  std::int32_t key_code;
  std::uint32_t modifiers;
  std::uint32_t character;
};

// In the modifiers column 0x02 is Shift, 0x04 Control, 0x08 Alt and 0x80 Command. The row with
// seven modifier names yields 0x8e, the sum of these four, as synonyms set the same bit. The
// character stays in lower case even where Shift is named.
const Combination kCombinations[] = {
    {"Control+Shift+A", 65, 0x06, 'a'},
    {"cmd+k", 75, 0x80, 'k'},
    {"Meta+K", 75, 0x80, 'k'},
    {"super+command+option+alt+ctrl+control+SHIFT+z", 90, 0x8e, 'z'},
    {"Enter", 13, 0, 13},
    {"return", 13, 0, 13},
    {"Shift+Tab", 9, 0x02, 9},
    {"space", 32, 0, 32},
    {" ", 32, 0, 32},
    {"ctrl+ ", 32, 0x04, 32},
    {"BackSpace", 8, 0, 8},
    {"Esc", 27, 0, 0},
    {"Delete", 46, 0, 0},
    {"Home", 36, 0, 0},
    {"End", 35, 0, 0},
    {"PageUp", 33, 0, 0},
    {"pagedown", 34, 0, 0},
    {"ArrowUp", 38, 0, 0},
    {"Left", 37, 0, 0},
    {"arrowright", 39, 0, 0},
    {"Down", 40, 0, 0},
    {"F5", 116, 0, 0},
    {"F1", 112, 0, 0},
    {"alt+f12", 123, 0x08, 0},
    {"F05", 116, 0, 0},
    {"f", 70, 0, 'f'},
    {"F", 70, 0, 'f'},
    {"7", 55, 0, '7'},
    {"+", 187, 0, '+'},
    {"  +\t", 187, 0, '+'},
    {"Shift+=", 187, 0x02, '='},
    {"ctrl+,", 188, 0x04, ','},
    {"ctrl+-", 189, 0x04, '-'},
    {"ctrl+.", 190, 0x04, '.'},
    {"ctrl+/", 191, 0x04, '/'},
};

TEST(KeyNames, ReadsKeyCombinations) {
  for (const Combination& c : kCombinations) {
    SCOPED_TRACE(c.text);
    const auto combination = parse_key_combination(c.text);
    // The result is dereferenced next, so an empty one has to stop the test here; the trace above
    // names the text that caused it.
    ASSERT_TRUE(combination);
    EXPECT_EQ(*combination, (KeyCombination{c.key_code, c.modifiers, c.character}));
  }
}

TEST(KeyNames, RefusesWhatNamesNoKey) {
  // Blanks are not trimmed, so "Control + A" looks for a modifier called "control " and "Enter "
  // for a key with a trailing blank. "F-1" does parse as a number but lies below 1, and "é" is
  // longer than one byte in UTF-8, so it isn't taken for a single sign.
  for (const char* text : {"", "   ", "Control++", "ctrl+", "+a", "Fn+A", "Control + A", "Control+ A", " Control+A",
                           "ctrl+;", "F13", "F0", "F-1", "Fx", "F1.5", "ab", "Enter ", "é", "shift+[", "ctrl+*"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_key_combination(text));
  }
}

TEST(KeyNames, KeyCodesOfGdkKeyValues) {
  // GDK key values as numbers: this library sees no GTK headers.
  const std::pair<std::uint32_t, std::int32_t> cases[] = {
      {'q', 81},     {'Q', 81},     {'a', 65},      {'Z', 90},      {'0', 48},      {'9', 57},
      {' ', 32},     {'\'', 222},   {'"', 222},     {'+', 187},     {'=', 187},     {',', 188},
      {'<', 188},    {'-', 189},    {'_', 189},     {'.', 190},     {'>', 190},     {'/', 191},
      {'?', 191},    {':', 186},    {';', 186},     {'[', 219},     {'{', 219},     {'\\', 220},
      {'|', 220},    {']', 221},    {'}', 221},     {'`', 192},     {'~', 192},     {'!', 0},
      {0xff08, 8},   {0xff09, 9},   {0xfe20, 9},    {0xff0d, 13},   {0xff8d, 13},   {0xff1b, 27},
      {0xff55, 33},  {0xff56, 34},  {0xff57, 35},   {0xff50, 36},   {0xff51, 37},   {0xff52, 38},
      {0xff53, 39},  {0xff54, 40},  {0xff63, 45},   {0xffff, 46},   {0xffbe, 112},  {0xffc9, 123},
      {0xffca, 0},   {0xffe1, 16},  {0xffe2, 16},   {0xffe3, 17},   {0xffe4, 17},   {0xffe9, 18},
      {0xffea, 18},  {0xffb1, 0},   {0xffe5, 0},    {0xffeb, 0},    {0xffe7, 0},    {0x00e9, 0},
  };
  for (const auto& [keyval, code] : cases) {
    SCOPED_TRACE(keyval);
    EXPECT_EQ(key_code_for_keyval(keyval), code);
  }
}

TEST(KeyNames, PageModifiersKeepShiftControlAltAndThreeButtons) {
  // The last two rows set almost all or all bits and still give 0x7e, the six known bits from 0x02
  // to 0x40. The Command bit 0x80 never comes out of a GDK state.
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 0},          {1u << 0, 0x02},   {1u << 2, 0x04},   {1u << 3, 0x08},  {1u << 8, 0x10},
      {1u << 9, 0x20}, {1u << 10, 0x40},  {1u << 1, 0},      {1u << 26, 0},    {1u << 28, 0},
      {1u << 11, 0},   {1u << 12, 0},     {0x7fffffff, 0x7e}, {0xffffffff, 0x7e},
  };
  for (const auto& [state, modifiers] : cases) {
    SCOPED_TRACE(state);
    EXPECT_EQ(page_modifiers(state), modifiers);
  }
}

TEST(KeyNames, RecordedNames) {
  const std::pair<std::int32_t, const char*> named[] = {
      {8, "Backspace"}, {9, "Tab"},       {13, "Enter"},      {27, "Escape"},     {33, "PageUp"},
      {34, "PageDown"}, {35, "End"},      {36, "Home"},       {37, "ArrowLeft"},  {38, "ArrowUp"},
      {39, "ArrowRight"}, {40, "ArrowDown"}, {46, "Delete"},
  };
  for (const auto& [code, name] : named) EXPECT_EQ(recorded_key_name(code), name);
  // Codes such as 16, 32 and 45 belong to real keys and still have no recorded name.
  for (std::int32_t code : {0, 16, 32, 45, 65, 112, -1}) EXPECT_EQ(recorded_key_name(code), std::nullopt) << code;
}

}  // namespace
}  // namespace tarn::browser
