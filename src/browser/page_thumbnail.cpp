/*
 * Shrinks a BGRA frame to a small RGBA picture by averaging blocks of pixels, then encodes it as
 * PNG and Base64. One whole-number factor, taken from the width, serves both directions, so the
 * shape is kept up to rounding. thumbnail_due keeps no state: the caller holds the time of the
 * last picture and passes it in.
 */
#include "browser/page_thumbnail.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/png_encode.hpp"
#include "browser_protocol/frame_buffer.hpp"
#include "workspace/sidebar_icons.hpp"

namespace tarn::browser {

std::optional<std::string> make_thumbnail(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint64_t w = width;
  const std::uint64_t h = height;
  const std::optional<std::uint64_t> bytes = browser_protocol::frame_bytes(width, height);
  // The loops below index up to w * h * 4 bytes without further checks, so the sizes must match
  // exactly before anything is read or allocated.
  if (!bytes || pixels.size() != *bytes) return std::nullopt;
  // Rounded up, or the result could be wider than the limit: 1280 gives (1280 + 239) / 240 = 6,
  // and the picture is 1285 / 6 = 214 wide. A frame of 240 or less keeps factor 1 and is not
  // enlarged.
  const std::uint64_t factor = std::max<std::uint64_t>(1, (w + kThumbnailMaxWidth - 1) / kThumbnailMaxWidth);
  const std::uint64_t out_width = (w + factor - 1) / factor;
  const std::uint64_t out_height = (h + factor - 1) / factor;
  std::vector<std::uint8_t> rgba(out_width * out_height * 4);
  for (std::uint64_t row = 0; row < out_height; ++row) {
    const std::uint64_t top = row * factor;
    // The last row of blocks may reach past the frame and is cut at its edge, as is the last
    // column.
    const std::uint64_t bottom = std::min(top + factor, h);
    for (std::uint64_t column = 0; column < out_width; ++column) {
      const std::uint64_t left = column * factor;
      const std::uint64_t right = std::min(left + factor, w);
      std::uint64_t sums[3] = {0, 0, 0};
      for (std::uint64_t y = top; y < bottom; ++y) {
        const std::uint8_t* source = pixels.data() + (y * w + left) * 4;
        for (std::uint64_t x = left; x < right; ++x, source += 4) {
          sums[0] += source[0];
          sums[1] += source[1];
          sums[2] += source[2];
        }
      }
      // Counts the pixels really summed, so a cut block is not darkened. It is at least 1, because
      // each block starts inside the frame.
      const std::uint64_t count = (bottom - top) * (right - left);
      std::uint8_t* out = rgba.data() + (row * out_width + column) * 4;
      out[0] = static_cast<std::uint8_t>(sums[2] / count);  // the source is blue, green, red
      out[1] = static_cast<std::uint8_t>(sums[1] / count);
      out[2] = static_cast<std::uint8_t>(sums[0] / count);
      out[3] = 255;
    }
  }
  auto png = encode_rgba_png(static_cast<std::uint32_t>(out_width), static_cast<std::uint32_t>(out_height), rgba);
  if (!png) return std::nullopt;
  return workspace::sidebar_icons::encode_base64(*png);
}

bool thumbnail_due(std::optional<std::chrono::steady_clock::time_point> last,
                   std::chrono::steady_clock::time_point now) {
  return !last || now - *last >= kThumbnailInterval;
}

}  // namespace tarn::browser
