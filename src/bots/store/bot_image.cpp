#include "bots/store/bot_image.hpp"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <system_error>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_generators.hpp>

#include "bots/store/bot_file_io.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/text_rules.hpp"
#include "core/unique_fd.hpp"
#include "workspace/sidebar_icons.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::size_t kNameLimit = 120;

std::unexpected<std::string> image_refused() { return std::unexpected(std::string(kImageRefused)); }
std::unexpected<std::string> image_unavailable() { return std::unexpected(std::string(kImageUnavailable)); }

bool has_png_signature(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), bytes.begin());
}

struct PngSource {
  const std::vector<std::uint8_t>* bytes;
  std::size_t at = 0;
};

void read_png_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->bytes->size() - source->at < length) png_error(png, "truncated PNG");
  std::copy_n(source->bytes->data() + source->at, length, out);
  source->at += length;
}

void quiet_png_warning(png_structp, png_const_charp) {}
// A refused picture is the sender's fault, not the log's: only the jump back.
[[noreturn]] void quiet_png_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Decodes the whole PNG, row by row into `row`, so a fault anywhere in its
// data refuses it; whether it decoded, and then its size. What changes after
// the setjmp lives outside this frame, where the jump cannot clobber it.
bool decode_png_rows(const std::vector<std::uint8_t>& bytes, PngSize& size, std::vector<png_byte>& row) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_png_error, quiet_png_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngSource source{&bytes, 0};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, kImageSideLimit, kImageSideLimit);
  png_set_chunk_malloc_max(png, kImageDecoderMemory);
  png_set_read_fn(png, &source, read_png_bytes);
  png_read_info(png, info);
  size.width = png_get_image_width(png, info);
  size.height = png_get_image_height(png, info);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  // The memory the whole decoded picture takes.
  if (size.height == 0 || row_bytes == 0 || row_bytes > kImageDecoderMemory / size.height) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  row.resize(row_bytes);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < size.height; ++y) png_read_row(png, row.data(), nullptr);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

std::optional<PngSize> decode_png(const std::vector<std::uint8_t>& bytes) {
  PngSize size;
  std::vector<png_byte> row;
  if (!decode_png_rows(bytes, size, row)) return std::nullopt;
  return size;
}

std::string clean_image_name(std::string_view name) {
  if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string kept;
  std::size_t count = 0;
  for (std::size_t at = 0; at < name.size() && count < kNameLimit;) {
    const std::size_t start = at;
    const char32_t c = tarn_core::text::next_code_point(name, at);
    if (tarn_core::text::is_control(c)) continue;
    kept.append(name.substr(start, at - start));
    ++count;
  }
  std::string trimmed(tarn_core::text::trim_unicode(kept));
  return trimmed.empty() ? std::string("image.png") : trimmed;
}

std::string new_image_id() {
  const boost::uuids::uuid id = boost::uuids::random_generator()();
  static constexpr std::string_view kHex = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : id) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

std::string image_errno_text(int error) { return std::error_code(error, std::system_category()).message(); }

}  // namespace

std::expected<AcceptedImage, std::string> check_image_bytes(std::vector<std::uint8_t> bytes, std::string_view mime,
                                                            std::string_view name) {
  if (mime != "image/png" || bytes.size() > kImageByteLimit || !has_png_signature(bytes)) return image_refused();
  const auto size = decode_png(bytes);
  if (!size) return image_refused();
  return AcceptedImage{clean_image_name(name), std::move(bytes), size->width, size->height};
}

std::expected<AcceptedImage, std::string> check_image_upload(const ImageUpload& upload) {
  if (upload.data.size() > kImageBase64Limit) return image_refused();
  auto bytes = workspace::sidebar_icons::decode_base64(upload.data);
  if (!bytes) return image_refused();
  return check_image_bytes(std::move(*bytes), "image/png", upload.name);
}

bool valid_image_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::expected<fs::path, std::string> image_path(const fs::path& conversation, std::string_view id) {
  if (!valid_image_id(id)) return image_unavailable();
  return conversation / "images" / (std::string(id) + ".png");
}

std::expected<ChatImage, std::string> save_image(const fs::path& conversation, const AcceptedImage& image,
                                                 std::optional<std::string> provider) {
  const std::string id = new_image_id();
  auto path = image_path(conversation, id);
  if (!path) return std::unexpected(std::move(path.error()));
  const std::string_view bytes(reinterpret_cast<const char*>(image.bytes.data()), image.bytes.size());
  if (auto written = write_private(*path, bytes); !written) return std::unexpected(folder_error(written.error()));
  return ChatImage{id, image.name, image.width, image.height, std::move(provider)};
}

std::expected<std::vector<std::uint8_t>, std::string> read_image_bytes(const fs::path& conversation,
                                                                       std::string_view id) {
  if (!valid_image_id(id)) return image_unavailable();
  const auto is_missing = [](int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; };
  tarn_core::UniqueFd images(
      ::open((conversation / "images").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (images.get() < 0) {
    if (is_missing(errno)) return image_unavailable();
    return std::unexpected(folder_error(image_errno_text(errno)));
  }
  const std::string name = std::string(id) + ".png";
  tarn_core::UniqueFd file(::openat(images.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    if (is_missing(errno)) return image_unavailable();
    return std::unexpected(folder_error(image_errno_text(errno)));
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(folder_error(image_errno_text(errno)));
  if (!S_ISREG(info.st_mode)) return image_unavailable();
  // One byte past the limit tells a file that is too long.
  std::vector<std::uint8_t> bytes(kImageByteLimit + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(folder_error(image_errno_text(errno)));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got > kImageByteLimit || !has_png_signature(bytes)) return image_refused();
  return bytes;
}

std::expected<tarn_core::files::FileImage, std::string> load_chat_image(const fs::path& conversation,
                                                                        std::string_view id) {
  auto bytes = read_image_bytes(conversation, id);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return tarn_core::files::FileImage{"image/png", workspace::sidebar_icons::encode_base64(*bytes)};
}

void delete_image(const fs::path& conversation, std::string_view id) {
  auto path = image_path(conversation, id);
  if (!path) return;
  std::error_code ignored;
  fs::remove(*path, ignored);
}

}  // namespace tarn::bots
