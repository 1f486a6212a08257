#pragma once
// Where a page's native view goes: the web UI's rectangle in whole logical
// pixels, as the widget's margins and size request take them.

#include <cstdint>

#include "browser/page_windows.hpp"

namespace tarn::shell {

struct ViewPlacement {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 1;
  std::int32_t height = 1;
  friend bool operator==(const ViewPlacement&, const ViewPlacement&) = default;
};

/// Rounds half away from zero into a 32-bit signed integer, saturated at
/// its range; NaN gives 0.
std::int32_t round_to_pixel(double value);

/// The rectangle rounded; width and height are at least 1.
ViewPlacement view_placement(const browser::ViewRect& rect);

}  // namespace tarn::shell
