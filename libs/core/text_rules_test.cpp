#include "core/text_rules.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace tarn_core::text {
namespace {

TEST(TextRules, TrimsAsciiOrUnicodeWhiteSpace) {
  EXPECT_EQ(trim(" \t\r\n\f\vx y \n"), "x y");
  EXPECT_EQ(trim("\xC2\xA0x"), "\xC2\xA0x");  // no-break space is not ASCII white space
  EXPECT_EQ(trim_unicode("\xC2\xA0 x y\t\n"), "x y");
  EXPECT_EQ(trim_unicode(" \xE3\x80\x80 "), "");
  EXPECT_EQ(trim_unicode("x\xE2\x80\x83"), "x");  // em space at the end
  EXPECT_EQ(trim_unicode("\xC0\xA0x"), "\xC0\xA0x");  // an overlong space is no space
  // Cut or stray sequences stay as they are instead of running past the end.
  EXPECT_EQ(trim_unicode("\x8D"), "\x8D");
  EXPECT_EQ(trim_unicode(" \xF0\x9F"), "\xF0\x9F");
  EXPECT_EQ(trim_unicode("\xE2\x80 "), "\xE2\x80");
}

TEST(TextRules, WalksCodePointsStrictly) {
  const struct {
    std::string_view text;
    std::optional<char32_t> decoded;
  } rows[] = {
      {"a", U'a'},
      {"\xC3\xA9", U'\u00e9'},
      {"\xE2\x82\xAC", U'\u20ac'},
      {"\xF0\x9F\x98\x80", U'\U0001F600'},
      {"\xC0\xAF", std::nullopt},          // overlong
      {"\xE0\x80\xAF", std::nullopt},      // overlong
      {"\xED\xA0\x80", std::nullopt},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xF5\x80\x80\x80", std::nullopt},  // lead bytes F5-F7 begin nothing
      {"\xF7\xBF\xBF\xBF", std::nullopt},
      {"\xE2\x82", std::nullopt},          // cut short
      {"\x80", std::nullopt},              // a lone continuation byte
  };
  for (const auto& row : rows) {
    std::size_t at = 0;
    EXPECT_EQ(decode_code_point(row.text, at), row.decoded) << row.text;
    EXPECT_EQ(at, row.decoded ? row.text.size() : 0u) << row.text;
    at = 0;
    EXPECT_EQ(next_code_point(row.text, at), row.decoded.value_or(U'\uFFFD')) << row.text;
    EXPECT_EQ(at, row.decoded ? row.text.size() : 1u) << row.text;
  }
}

TEST(TextRules, CountsAndCutsCharacters) {
  EXPECT_EQ(char_count("r\xC3\xA9sum\xC3\xA9"), 6u);
  EXPECT_EQ(char_count("a\xFF" "b"), 3u);  // a malformed byte counts as one
  EXPECT_EQ(first_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(first_chars("ab", 5), "ab");
  EXPECT_TRUE(is_control(U'\x7f') && is_control(U'\u0085') && !is_control(U'\u00a0'));
}

TEST(TextRules, LowersLetters) {
  EXPECT_EQ(lower_ascii("ÄBC"), "Äbc");
  EXPECT_EQ(lower_text("ÄRGER Straße ÉCOLE"), "ärger straße école");
  EXPECT_EQ(lower_text("bad\xFF" "BYTE"), "bad\xFF" "byte");
}

TEST(TextRules, TellsLettersAndDigitsInAnyScript) {
  for (char32_t c : {U'a', U'Z', U'7', U'\u00e9', U'\u4e2d', U'\u0663', U'\u03a9'}) {
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'-', U'_', U' ', U'\u00a0', U'\u2014', U'\u00ab', U'!'}) {
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(TextRules, UpperCasesTheFirstLetterOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fix login", "Fix login"},  {"école", "École"},     {"δelta", "Δelta"},   {"ßtraße", "SStraße"},
      {"\uFB01le", "FIle"},        {"Already", "Already"}, {"1st try", "1st try"}, {"", ""},
      {"\xFF" "bad", "\xFF" "bad"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(upper_first(text), want) << text;
}

TEST(TextRules, LossyUtf8) {
  EXPECT_EQ(lossy_utf8("r\xC3\xA9sum\xC3\xA9"), "r\xC3\xA9sum\xC3\xA9");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");          // cut sequence: one replacement
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: one per byte
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("a\xE2\x82" "b"), "a\xEF\xBF\xBD" "b");
  // Long ASCII runs around a malformed byte, on and off an eight-byte step.
  EXPECT_EQ(lossy_utf8("abcdefg\xFFijklmnopq"), "abcdefg\xEF\xBF\xBDijklmnopq");
  EXPECT_EQ(lossy_utf8("abcdefghi\xC3\xA9jklmnopq\xE2\x82"), "abcdefghi\xC3\xA9jklmnopq\xEF\xBF\xBD");
}

TEST(TextRules, IsUtf8) {
  // ASCII is skipped eight bytes at a time: bad bytes at each place of a word and past it.
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},
      {"plain ascii, longer than one word", true},
      {"r\xC3\xA9sum\xC3\xA9 and more ascii after it", true},
      {"abcdefg\xC3\xA9", true},
      {"\xF0\x9F\x98\x80 emoji", true},
      {"\xFF" "bcdefgh", false},
      {"abc\xFF" "efgh", false},
      {"abcdefg\xFF", false},
      {"abcdefgh\xFF", false},
      {"abcdefghijklmno\xE2\x82", false},
      {"\xC0\xAF overlong", false},
      {"surrogate \xED\xA0\x80 here", false},
      {"past the end \xF4\x90\x80\x80", false},
      {"no lead \xF5\x80\x80\x80", false},
      {"\x80 lone continuation", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(is_utf8(text), valid) << text;
    EXPECT_EQ(lossy_utf8(text) == text, valid) << text;
  }
}

TEST(TextRules, WithoutControlsKeepsOnlyLineFeedsAndTabs) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80", "plain r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80"},
      {"line\nnext\tcolumn", "line\nnext\tcolumn"},
      {"\x1b[31mred\x1b[0m \x1b]0;title\x07", "[31mred[0m ]0;title"},
      {"over\rwrite\r\n", "overwrite\n"},
      {"back\bspace \x1f\x01 \x7f", "backspace  "},
      {std::string_view("nul\0here", 8), "nulhere"},
      // C1 as characters, from U+0080 to U+009F; U+00A0 is the first that stays.
      {"\xC2\x9B" "2J\xC2\x9D" "8;;x\xC2\x9C \xC2\x85 \xC2\x80\xC2\x9F\xC2\xA0", "2J8;;x  \xC2\xA0"},
      // A lone C1 byte is no UTF-8: it becomes U+FFFD, never a raw byte.
      {"\x9B" "2J", "\xEF\xBF\xBD" "2J"},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(without_controls(text), want) << text;
}

TEST(TextRules, SplitsAtNulLeavingEmptyPiecesOut) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(nul_pieces(""), Pieces{});
  EXPECT_EQ(nul_pieces(std::string_view("\0\0", 2)), Pieces{});
  EXPECT_EQ(nul_pieces(std::string_view("a b\0\0c\0", 7)), (Pieces{"a b", "c"}));
  EXPECT_EQ(nul_pieces("tail"), Pieces{"tail"});
}

}  // namespace
}  // namespace tarn_core::text
