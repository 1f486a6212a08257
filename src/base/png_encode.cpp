/*
 * Encodes in two passes over libpng's simplified interface: the first, without a buffer, only
 * yields the size, and the second writes into a vector of that size.
 */
#include "base/png_encode.hpp"

#include <png.h>

#include <cstring>

namespace tarn {

std::optional<std::vector<std::uint8_t>> encode_rgba_png(std::uint32_t width, std::uint32_t height,
                                                         std::span<const std::uint8_t> rgba) {
  // A 2 x 3 picture must bring 24 bytes; libpng gets only a pointer, so a shorter span would be
  // read past its end.
  if (rgba.size() != std::size_t{width} * height * 4) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  // The second call sets size to the number of bytes it wrote.
  out.resize(size);
  return out;
}

}  // namespace tarn
