/*
 * Pins down how JSON text is read and written, mostly by comparing complete strings. Refused input
 * goes through parse and is checked by its error's message, line and column. Accepted input is
 * usually parsed and handed to write or write_pretty, so that one comparison covers both
 * directions, including member order and number spelling. Values and objects built directly in C++
 * cover numeric conversions, escaping and in-place edits. The tests share no state and can run in
 * any order.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tarn_core::json {
namespace {

// One refused input with the whole message expected for it, position included.
struct SyntaxCase {
  std::string text;
  std::string message;
};

TEST(JsonParse, SyntaxFailuresCarryTheirTextAndPosition) {
  // Lines count from 1, and the column is the number of bytes read on the current line, the
  // offending one included. In "[1 2]" the 2 is the fourth byte, hence column 4. At the end of
  // input the column is that of the last byte read, so "" gives 0. A repeated key is reported at
  // its closing quote: column 10 for the second "a".
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"[1,}", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    // Stops the test on an input that was accepted, since there would be no error to read below.
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().message, c.message) << c.text;
  }
}

TEST(JsonParse, PositionIsKeptSeparately) {
  // The bracket after the trailing comma is the third byte of the third line, after two spaces.
  auto parsed = parse("{\n  \"a\": [1,\n  ]\n}");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().line, 3u);
  EXPECT_EQ(parsed.error().column, 3u);
}

TEST(JsonParse, NestingStopsAtTheLimit) {
  // 128 open arrays are accepted; the 129th bracket is refused as it is read, which is why the
  // message names column 129.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok).has_value());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  auto parsed = parse(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "recursion limit exceeded at line 1 column 129");
  // Deep enough to exhaust the stack of a recursive reader.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')).has_value());
}

TEST(JsonParse, DuplicateKeysKeepTheLastValueAtTheFirstPlaceWhenAsked) {
  // The later value 3 replaces 1, but "a" stays ahead of "b", where it first appeared.
  auto parsed = parse(R"({"a":1,"b":2,"a":3})", Duplicates::KeepLast);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(write(*parsed), R"({"a":3,"b":2})");
  // Large objects switch to an index; duplicates are still found.
  std::string big = "{";
  for (int i = 0; i < 100; ++i) {
    big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  // Repeats a key from early in a run of 100 distinct ones, under the default mode, which refuses
  // duplicates.
  big += "\"k7\":0}";
  auto refused = parse(big);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("duplicate field `k7` at line 1 column")) << refused.error().message;
}

TEST(JsonParse, MembersKeepTextOrder) {
  auto parsed = parse(R"({"z":1,"a":{"y":[true,false,null],"b":"x"}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(write(*parsed), R"({"z":1,"a":{"y":[true,false,null],"b":"x"}})");
  const Object& o = *parsed->as_object();
  EXPECT_EQ(o.begin()->first, "z");
  ASSERT_NE(o.find("a"), nullptr);
  // Looking up an absent key gives null rather than adding a member.
  EXPECT_EQ(o.find("q"), nullptr);
}

TEST(JsonNumbers, KeepTheirSourceTextExactly) {
  // Spellings such as 1e5, 1.5E-7 and -0 must come back unchanged, so number text cannot be
  // normalised on the way through.
  for (const char* text : {"340282366920938463463374607431768211455", "-340282366920938463463374607431768211455",
                           "18446744073709551615", "-9223372036854775808", "0", "-0", "1.0", "1e5", "1.5E-7",
                           "[1,-2,3.25]"}) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(write(*parsed), text);
  }
  // This is 2^128 - 1: too large for either 64-bit conversion, yet still an integer, and readable
  // as a double with rounding.
  auto wide = parse("340282366920938463463374607431768211455");
  EXPECT_FALSE(wide->as_u64());
  EXPECT_FALSE(wide->as_i64());
  EXPECT_FALSE(wide->is_integer() == false);
  EXPECT_DOUBLE_EQ(*wide->as_double(), 3.402823669209385e38);
}

TEST(JsonNumbers, ConvertWithinRangeOnly) {
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).as_u64(), 18446744073709551615u);
  EXPECT_FALSE(Value(std::uint64_t{18446744073709551615u}).as_i64());
  EXPECT_EQ(Value(-5).as_i64(), -5);
  EXPECT_FALSE(Value(-5).as_u64());
  // A double is not turned into an integer even when it has no fractional part, whereas the
  // integer 7 does read as a double.
  EXPECT_FALSE(Value(1.0).as_i64());
  EXPECT_EQ(Value(7).as_double(), 7.0);
  EXPECT_FALSE(Value("7").as_double());
}

TEST(JsonWrite, DoublesUseTheShortestFormAndKeepAFraction) {
  EXPECT_EQ(write(Value(1.0)), "1.0");
  EXPECT_EQ(write(Value(0.1)), "0.1");
  EXPECT_EQ(write(Value(-2.5)), "-2.5");
  // JSON has no spelling for NaN or infinity, so both are written as null.
  EXPECT_EQ(write(Value(std::nan(""))), "null");
  EXPECT_EQ(write(Value(1.0 / 0.0)), "null");
  auto back = parse(write(Value(1e300)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->as_double(), 1e300);
}

TEST(JsonWrite, EscapesOnlyQuoteBackslashAndControls) {
  EXPECT_EQ(write(Value(std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f é 日"))),
            "\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é 日\"");
  // The two surrogate escapes must join into a single code point, and an escaped slash is read as
  // a plain one.
  auto parsed = parse(R"("\u00e9\ud83d\ude00\/\"")");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed->as_string(), "é😀/\"");
}

TEST(JsonWrite, EscapesAtEveryPlaceInALongRun) {
  // Plain runs are skipped eight bytes at a time: an escape on and off that step, among UTF-8.
  for (const char c : {'"', '\\', '\n', '\x01', '\x1f'}) {
    // Offsets 0 to 19 cover two whole eight-byte steps and part of a third. They stay within the
    // 23 ASCII letters, so the replacement never splits the two-byte character at the end.
    for (std::size_t at = 0; at < 20; ++at) {
      std::string text = "abcdefghijklmnopqrstuvw\xC3\xA9";
      text[at] = c;
      const std::string written = write(Value(text));
      auto back = parse(written);
      ASSERT_TRUE(back) << written;
      EXPECT_EQ(*back->as_string(), text) << written;
    }
  }
}

TEST(JsonWrite, PrettyFormIndentsByTwo) {
  // Empty containers stay on one line, at the top level as well as nested; others put each element
  // on its own line.
  auto parsed = parse(R"({"a":1,"b":[],"c":{},"d":[1,{"e":null}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(write_pretty(*parsed),
            "{\n"
            "  \"a\": 1,\n"
            "  \"b\": [],\n"
            "  \"c\": {},\n"
            "  \"d\": [\n"
            "    1,\n"
            "    {\n"
            "      \"e\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  EXPECT_EQ(write_pretty(Value(Array())), "[]");
}

TEST(JsonObject, SetReplacesInPlaceOrAppends) {
  Object o{{"a", 1}, {"b", 2}};
  // Replacing "a" changes the value's type but not its place, while the new key "c" goes last.
  o.set("a", "x");
  o.set("c", true);
  EXPECT_EQ(write(Value(o)), R"({"a":"x","b":2,"c":true})");
  EXPECT_TRUE(o.erase("b"));
  // The second erase finds nothing and reports false, leaving "a" and "c".
  EXPECT_FALSE(o.erase("b"));
  EXPECT_EQ(o.size(), 2u);
}

}  // namespace
}  // namespace tarn_core::json
