// Draws Tarn's icon set with cairo and writes it with libpng: 32x32.png,
// 128x128.png, 128x128@2x.png (256 pixels), icon.ico and icon.icns.
// Usage: generate_icons <out-dir>. The committed files in this folder are its
// output; rerun it (target tarn_icons) after changing the drawing.

#include <cairo.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;
constexpr double kPi = std::numbers::pi;

// Takes the colour as 0xRRGGBB and sets it as the source for later fills and strokes until another
// source replaces it. In 0x5b9cf5 the red part is 0x5b, or 91, which becomes 91 / 255, about 0.36.
void rgb(cairo_t* cr, unsigned hex, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0, alpha);
}

// Only builds the path; the caller fills or strokes it. cairo_arc draws a straight line from the
// current point to its start, so the four corner arcs also produce the sides. The new sub-path
// keeps a line from an earlier point out of the shape. The radius must stay within half of the
// shorter side.
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// Adds an open path of four curves, running from x = 60 to 60 + 4 * 34 = 196. Y grows downwards,
// so the negative lift of even curves makes crests and odd ones make troughs. Both control points
// sit at the full lift, which a cubic curve reaches only to three quarters: amplitude 10 gives
// crests 7.5 units high.
void wave(cairo_t* cr, double y, double amplitude) {
  const double left = 60;
  const double period = 34;
  cairo_move_to(cr, left, y);
  for (int i = 0; i < 4; ++i) {
    const double x = left + i * period;
    const double lift = (i % 2 == 0) ? -amplitude : amplitude;
    cairo_curve_to(cr, x + period / 3, y + lift, x + 2 * period / 3, y + lift, x + period, y);
  }
}

// The mark on a 256-unit canvas: a "T" standing in a mountain lake, on the
// UI's dark panel colours with its accent blue for the water.
void draw(cairo_t* cr, int size) {
  // Must come first: every coordinate and line width below is in canvas units. At size 32 the
  // scale is 0.125, so the 6-unit border is 0.75 pixels wide.
  cairo_scale(cr, size / 256.0, size / 256.0);

  rounded_rect(cr, 12, 12, 232, 232, 52);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 12, 0, 244);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0x1f / 255.0, 0x25 / 255.0, 0x2e / 255.0);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0x0f / 255.0, 0x11 / 255.0, 0x15 / 255.0);
  cairo_set_source(cr, fill);
  // Keeps the path so that the border stroke below can follow the same outline.
  cairo_fill_preserve(cr);
  // The context holds its own reference to the pattern, so this only gives up ours.
  cairo_pattern_destroy(fill);
  cairo_set_line_width(cr, 6);
  rgb(cr, 0x2a313b);
  cairo_stroke(cr);

  rgb(cr, 0xd8dce2);
  rounded_rect(cr, 64, 56, 128, 34, 10);
  cairo_fill(cr);
  rounded_rect(cr, 111, 56, 34, 112, 10);
  cairo_fill(cr);

  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 16);
  rgb(cr, 0x5b9cf5);
  wave(cr, 184, 10);
  cairo_stroke(cr);
  rgb(cr, 0x5b9cf5, 0.55);
  wave(cr, 212, 10);
  cairo_stroke(cr);
}

// cairo keeps premultiplied native-endian ARGB; PNG wants straight RGBA.
Bytes render_rgba(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw(cr, size);
  cairo_destroy(cr);
  // Finishes pending drawing, which cairo requires before the pixels are read directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  Bytes out(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    // Rows are found by the stride, which cairo chooses and which may be wider than size * 4; the
    // output has no such padding.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      unsigned char* o = &out[(static_cast<std::size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) {
        const unsigned v = (p >> (16 - 8 * c)) & 0xff;
        // Divides the alpha back out, rounding to nearest: v = 64 with a = 128 gives (16320 + 64)
        // / 128 = 128. Premultiplied values never exceed alpha, so the result fits a byte. Alpha 0
        // is handled apart to avoid dividing by zero.
        o[c] = static_cast<unsigned char>(a == 0 ? 0 : (v * 255 + a / 2) / a);
      }
      o[3] = static_cast<unsigned char>(a);
    }
  }
  cairo_surface_destroy(surface);
  return out;
}

// libpng's write callback: the io pointer is the Bytes that encode_png registered, and each chunk
// of output is appended to it.
void append_png(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// No time or text chunks, fixed settings: equal drawings give equal bytes.
bool encode_png(const Bytes& rgba, int size, Bytes& out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // libpng reports errors by jumping back here, so this has to be set before the calls that write.
  // After a failure `out` may hold part of an image.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, append_png, nullptr);
  png_set_compression_level(png, 9);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) {
    png_write_row(png, const_cast<png_bytep>(&rgba[static_cast<std::size_t>(y) * size * 4]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Ends the program when encoding fails, so the container builders never have to handle a missing
// image.
Bytes png_of(int size) {
  Bytes out;
  if (!encode_png(render_rgba(size), size, out)) {
    std::fprintf(stderr, "generate_icons: could not encode %dx%d\n", size, size);
    std::exit(1);
  }
  return out;
}

void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

void put_be(Bytes& out, std::uint32_t value) {
  for (int i = 3; i >= 0; --i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

// ICO with PNG-compressed entries; a size byte of 0 stands for 256.
Bytes make_ico(const std::vector<int>& sizes) {
  // All images are encoded first because the directory, written ahead of them, needs their lengths
  // and offsets.
  std::vector<Bytes> images;
  for (int size : sizes) {
    images.push_back(png_of(size));
  }
  Bytes out;
  put_le(out, 0, 2);
  put_le(out, 1, 2);
  put_le(out, static_cast<std::uint32_t>(sizes.size()), 2);
  // The first image follows the 6-byte header and one 16-byte entry per size: four sizes give 6 +
  // 64 = 70.
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const unsigned char side = static_cast<unsigned char>(sizes[i] >= 256 ? 0 : sizes[i]);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);  // no palette
    out.push_back(0);
    put_le(out, 1, 2);   // colour planes
    put_le(out, 32, 2);  // bits per pixel
    put_le(out, static_cast<std::uint32_t>(images[i].size()), 4);
    put_le(out, offset, 4);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (const Bytes& image : images) {
    out.insert(out.end(), image.begin(), image.end());
  }
  return out;
}

// ICNS: "icns", total length, then (type, length, PNG) per entry, big-endian.
Bytes make_icns(const std::vector<std::pair<std::string, int>>& entries) {
  Bytes body;
  for (const auto& [type, size] : entries) {
    const Bytes image = png_of(size);
    body.insert(body.end(), type.begin(), type.end());
    // An entry's length counts its own 8 bytes of type and length, as the total below does for the
    // file header. The type must be exactly four characters for this to hold.
    put_be(body, static_cast<std::uint32_t>(image.size() + 8));
    body.insert(body.end(), image.begin(), image.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  put_be(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: generate_icons <out-dir>\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::error_code error;
  // The error is not examined here: without a usable folder, the first write below fails and is
  // reported.
  fs::create_directories(dir, error);
  // Stops at the first failure, leaving files already written in place.
  const bool written = write_file(dir / "32x32.png", png_of(32)) && write_file(dir / "128x128.png", png_of(128)) &&
                       write_file(dir / "128x128@2x.png", png_of(256)) &&
                       write_file(dir / "icon.ico", make_ico({16, 32, 48, 256})) &&
                       write_file(dir / "icon.icns", make_icns({{"icp4", 16},
                                                                {"icp5", 32},
                                                                {"ic07", 128},
                                                                {"ic08", 256},
                                                                {"ic13", 256},
                                                                {"ic09", 512}}));
  if (!written) {
    std::fprintf(stderr, "generate_icons: could not write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
