#include "terminal/plain_text.hpp"

#include <gtest/gtest.h>

namespace tarn::terminal {
namespace {

TEST(PlainText, EscapeSequencesAndControlsGoTabsAndLineEndsStay) {
  const struct {
    std::string_view output;
    std::string_view plain;
  } cases[] = {
      {"\x1b[1;31mred\x1b[0m\r\n", "red\r\n"},
      {"\x1b]0;title\x07" "after", "after"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      {"\x1b(Bplain\x1b=", "plain"},
      {"\x1b[?25lshown\x1b[?25h", "shown"},
      {std::string_view("a\tb\x08\0c\x7f", 7), "a\tbc"},
      {"\xc2\x9b" "2Jcleared \xc3\xa9", "cleared \xc3\xa9"},
      {"cut \x1b[3", "cut "},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"esc \x1b\xc3\xa9 kept", "esc \xc3\xa9 kept"},
      {"csi \x1b[1\xc3\xa9 kept", "csi \xc3\xa9 kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_text(c.output), c.plain) << c.output;
}

}  // namespace
}  // namespace tarn::terminal
