/*
 * Checks thumbnails by decoding them again: frames are built from a pixel function, run through
 * make_thumbnail, and read back from Base64 and PNG with libpng. Comparing the decoded pixels
 * covers the scaling, the channel order and both encodings in one pass. The timing rule is tested
 * with made-up time points, without sleeping.
 */
#include "browser/page_thumbnail.hpp"

#include <png.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "workspace/sidebar_icons.hpp"

namespace tarn::browser {
namespace {

using namespace std::chrono_literals;

// A decoded picture, four bytes per pixel, rows packed without padding.
struct ThumbnailPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  // The bounds are not checked; x and y must lie inside the picture.
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return rgba.data() + (y * width + x) * 4; }
};

/// The thumbnail's Base64 read back as RGBA pixels.
ThumbnailPicture decode_thumbnail(const std::string& base64) {
  ThumbnailPicture picture;
  auto bytes = workspace::sidebar_icons::decode_base64(base64);
  EXPECT_TRUE(bytes) << "not Base64";
  // The picture returned here has width and height 0, so the size checks of the calling test fail
  // too.
  if (!bytes) return picture;
  png_image image;
  // libpng wants the struct zeroed and its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes->data(), bytes->size())) << "not a PNG";
  // Beginning the read fills in the format of the file itself. Setting it afterwards asks for four
  // bytes per pixel whatever the PNG holds, and PNG_IMAGE_SIZE below depends on it.
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which `at` counts on.
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr));
  return picture;
}

/// A BGRA frame whose every pixel is `pixel(x, y)`.
template <typename F>
std::vector<std::uint8_t> bgra_frame(std::uint32_t width, std::uint32_t height, F pixel) {
  // Widened before multiplying, so the product is not formed in 32 bits.
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::array<std::uint8_t, 4> bgra = pixel(x, y);
      std::memcpy(bytes.data() + (std::size_t{y} * width + x) * 4, bgra.data(), 4);
    }
  }
  return bytes;
}

TEST(PageThumbnail, IsAtMost240WideAndKeepsTheShape) {
  struct Case {
    std::uint32_t width, height, thumb_width, thumb_height;
  };
  // 800 gives factor (800 + 239) / 240 = 4 and so 200 x 150. 241 is one over the limit and already
  // halves the picture to 121, while 240 stays as it is.
  const Case cases[] = {{1280, 720, 214, 120}, {1920, 1080, 240, 135}, {800, 600, 200, 150},
                        {241, 100, 121, 50},   {240, 100, 240, 100},   {1, 1, 1, 1}};
  for (const auto& c : cases) {
    auto made = make_thumbnail(c.width, c.height, bgra_frame(c.width, c.height, [](auto, auto) {
      return std::array<std::uint8_t, 4>{10, 20, 30, 255};
    }));
    ASSERT_TRUE(made) << c.width << "x" << c.height;
    // The result is bare Base64; any data URL prefix is left to the caller.
    EXPECT_FALSE(made->starts_with("data:"));
    const ThumbnailPicture picture = decode_thumbnail(*made);
    EXPECT_EQ(picture.width, c.thumb_width) << c.width << "x" << c.height;
    EXPECT_EQ(picture.height, c.thumb_height) << c.width << "x" << c.height;
  }
}

TEST(PageThumbnail, AveragesBlocksCutAtTheEdgesAndTurnsBgraIntoRgba) {
  // Pure blue stays blue; the source alpha is not read.
  const ThumbnailPicture blue = decode_thumbnail(*make_thumbnail(2, 2, bgra_frame(2, 2, [](auto, auto) {
    return std::array<std::uint8_t, 4>{255, 0, 0, 7};
  })));
  // The alpha is 255 although the frame says 7.
  EXPECT_EQ(std::vector<std::uint8_t>(blue.at(0, 0), blue.at(0, 0) + 4), (std::vector<std::uint8_t>{0, 0, 255, 255}));

  // 241 x 101 at factor 2: the last column and row average one source column or row, not two.
  const ThumbnailPicture cut = decode_thumbnail(*make_thumbnail(241, 101, bgra_frame(241, 101, [](std::uint32_t x, std::uint32_t y) {
    // Each channel marks something different: blue only column 240, green only row 100, and red
    // alternates 1 and 2 by column.
    return std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(x == 240 ? 200 : 0),
                                       static_cast<std::uint8_t>(y == 100 ? 100 : 0),
                                       static_cast<std::uint8_t>(x % 2 == 0 ? 1 : 2), 0};
  })));
  ASSERT_EQ(cut.width, 121u);
  ASSERT_EQ(cut.height, 51u);
  // The corner block is one column by two rows: (200 + 200) / 2 = 200. Dividing by a full block of
  // four would give 100.
  EXPECT_EQ(cut.at(120, 0)[2], 200) << "blue of the cut last column";
  // Here the block is two columns by one row, again divided by 2 and not by 4.
  EXPECT_EQ(cut.at(0, 50)[1], 100) << "green of the cut last row";
  EXPECT_EQ(cut.at(0, 0)[0], 1) << "red (1 + 2 + 1 + 2) / 4 drops the remainder";
  EXPECT_EQ(cut.at(120, 0)[0], 1) << "red of the cut column: (1 + 1) / 2";
  EXPECT_EQ(cut.at(0, 0)[3], 255);
}

TEST(PageThumbnail, NothingForAnEmptyOrMismatchedPicture) {
  EXPECT_EQ(make_thumbnail(0, 10, {}), std::nullopt);
  EXPECT_EQ(make_thumbnail(10, 0, {}), std::nullopt);
  // A 2 x 2 frame takes 16 bytes; one too few and one too many are both refused.
  EXPECT_EQ(make_thumbnail(2, 2, std::vector<std::uint8_t>(15)), std::nullopt);
  EXPECT_EQ(make_thumbnail(2, 2, std::vector<std::uint8_t>(17)), std::nullopt);
  // Sizes whose product overflows 32 bits are no match for a small buffer either.
  EXPECT_EQ(make_thumbnail(65536, 65536, std::vector<std::uint8_t>(16)), std::nullopt);
  // Nor do sizes whose byte count wraps 64 bits to nothing match an empty one.
  EXPECT_EQ(make_thumbnail(1u << 31, 1u << 31, {}), std::nullopt);
}

TEST(PageThumbnail, IsDueOnceAWholeSecondHasPassed) {
  // Read once, so every comparison below is against the same moment.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_TRUE(thumbnail_due(std::nullopt, now));
  EXPECT_FALSE(thumbnail_due(now, now));
  EXPECT_FALSE(thumbnail_due(now - 999ms, now));
  // The limit itself counts as due.
  EXPECT_TRUE(thumbnail_due(now - 1s, now));
}

}  // namespace
}  // namespace tarn::browser
