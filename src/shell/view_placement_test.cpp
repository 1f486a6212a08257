/*
 * Runs a table of rectangles through view_placement, which exercises round_to_pixel's edge cases
 * as well.
 */
#include "shell/view_placement.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tarn::shell {
namespace {

TEST(ViewPlacement, RoundsHalfAwayFromZeroSaturatesAndKeepsTheViewAtLeastOnePixel) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
  struct Case {
    browser::ViewRect rect;
    ViewPlacement placed;
  };
  // A size of 0.4, -30 or NaN rounds to 0 or below and is raised to 1, while a position keeps its
  // 0 or negative value. 2147483646.5 reaches the highest value by rounding alone; 3e9 and
  // infinity get there by the clamp.
  const Case cases[] = {
      {{10.5, 20.4, 0.4, 0}, {11, 20, 1, 1}},
      {{-10.5, -0.5, 99.5, 100.49}, {-11, -1, 100, 100}},
      {{0, 0, -30, -0.6}, {0, 0, 1, 1}},
      {{nan, nan, nan, nan}, {0, 0, 1, 1}},
      {{3e9, -3e9, 3e9, inf}, {highest, lowest, highest, highest}},
      {{-inf, inf, 2147483647.4, 2147483646.5}, {lowest, highest, highest, highest}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_placement(c.rect), c.placed) << c.rect.x << ", " << c.rect.y << ", " << c.rect.width << " x "
                                                << c.rect.height;
  }
}

}  // namespace
}  // namespace tarn::shell
