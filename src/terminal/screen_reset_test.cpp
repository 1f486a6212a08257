#include "terminal/screen_reset.hpp"

#include <gtest/gtest.h>

namespace tarn::terminal {
namespace {

TEST(ScreenReset, TheDroppedLineFollowsTheCopyUnlessAFullScreenProgramHoldsTheScreen) {
  const std::string line = "\r\n[1,234,567 bytes of older output were dropped]\r\n";
  EXPECT_EQ(reset_to_snapshot("$ ls\r\n", 1'234'567), "\x1b" "c$ ls\r\n" + line);
  EXPECT_EQ(reset_to_snapshot("\x1b[?1049hmenu", 1'234'567), "\x1b" "c" + line + "\x1b[?1049hmenu");
  EXPECT_EQ(reset_to_snapshot("\x1b[?1049hmenu\x1b[?1049l$ ", 1'234'567),
            "\x1b" "c\x1b[?1049hmenu\x1b[?1049l$ " + line);
  EXPECT_EQ(reset_to_snapshot("$ ", 0), "\x1b" "c$ ") << "nothing was dropped";
  EXPECT_EQ(reset_to_snapshot("$ ", std::nullopt),
            "\x1b" "c$ \r\n[Older output was dropped]\r\n");
  EXPECT_EQ(dropped_output_line(999), "\r\n[999 bytes of older output were dropped]\r\n");
  EXPECT_EQ(dropped_output_line(1000), "\r\n[1,000 bytes of older output were dropped]\r\n");
}

}  // namespace
}  // namespace tarn::terminal
