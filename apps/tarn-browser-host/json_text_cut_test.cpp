#include "json_text_cut.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace tarn_browser_host {
namespace {

TEST(JsonTextCut, LongValuesKeepOneCharacterPastTheLimitCountedAsTheReaderCounts) {
  struct Case {
    std::string text;
    std::string cut;
  };
  const Case cases[] = {
      {R"({"a":"abcdefg"})", R"({"a":"abcd"})"},
      {R"(["abcd"])", R"(["abcd"])"},
      // Keys stay whole, also with space before their colon.
      {R"({"abcdefg":"x"})", R"({"abcdefg":"x"})"},
      {R"({"abcdefg" : "x"})", R"({"abcdefg" : "x"})"},
      // An escape is one character, and a quote after an even run of
      // backslashes ends the string.
      {R"(["a\\\"bcdef"])", R"(["a\\\"b"])"},
      {R"(["ab\\","cdefgh"])", R"(["ab\\","cdef"])"},
      {"[\"\u00e9\u00e9\u00e9\u00e9\u00e9\"]", "[\"\u00e9\u00e9\u00e9\u00e9\"]"},
      // Two escapes that make one character are kept or cut together.
      {R"(["ab\ud83d\ude00cd"])", R"(["ab\ud83d\ude00c"])"},
      {R"(["abc\ud83d\ude00d"])", R"(["abc\ud83d\ude00"])"},
      {R"({"k":["abcdefgh",{"m":"123456"}],"n":12})", R"({"k":["abcd",{"m":"1234"}],"n":12})"},
      // What cannot be read stays so.
      {R"(["abcdefg)", R"(["abcdefg)"},
  };
  for (const auto& c : cases) {
    const std::string cut = cut_long_strings(c.text, 3);
    EXPECT_EQ(cut, c.cut) << c.text;
    EXPECT_EQ(tarn_core::json::parse(cut).has_value(), tarn_core::json::parse(c.text).has_value()) << c.text;
  }
}

}  // namespace
}  // namespace tarn_browser_host
