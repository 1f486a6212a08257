/*
 * Turns a rectangle of doubles into whole pixels, each of the four values rounded on its own.
 */
#include "shell/view_placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::shell {

std::int32_t round_to_pixel(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  const double rounded = std::round(value);
  constexpr double low = std::numeric_limits<std::int32_t>::min();
  constexpr double high = std::numeric_limits<std::int32_t>::max();
  // Clamped while still a double, because casting an out-of-range value is undefined: 3e9 gives
  // 2147483647.
  return static_cast<std::int32_t>(std::clamp(rounded, low, high));
}

ViewPlacement view_placement(const browser::ViewRect& rect) {
  return ViewPlacement{round_to_pixel(rect.x), round_to_pixel(rect.y), std::max(1, round_to_pixel(rect.width)),
                       std::max(1, round_to_pixel(rect.height))};
}

}  // namespace tarn::shell
