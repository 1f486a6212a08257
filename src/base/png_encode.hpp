#pragma once
// Pictures written as PNG files in memory, for the icons and thumbnails the
// UI shows.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tarn {

/// `rgba` holds `width` x `height` pixels of 4 bytes, red first, rows top
/// down. Nothing when libpng refuses them.
std::optional<std::vector<std::uint8_t>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba);

}  // namespace tarn
