/*
 * Reads an image of a worktree and answers it as base64 with its media type. The type comes from
 * the extension alone and is settled first, so a path without an image extension never reaches the
 * disk. After that the path is resolved, checked for kind and size, opened, read in pieces and
 * encoded.
 */
#include "core/files/file_image.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <utility>

#include "core/files/worktree_open.hpp"

namespace tarn_core::files {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kImageTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
}};

// The bytes of the open file `fd`, at most `limit` + 1 of them.
std::expected<std::string, std::error_code> read_whole(int fd, std::size_t limit) {
  std::string bytes;
  char buffer[65536];
  // Goes on until the size passes the limit, so a longer result tells the caller that the file is
  // too large; the last piece may overshoot by up to one buffer.
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

std::optional<std::string_view> image_mime(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A dot in first place makes a hidden name, so ".png" has no extension, while "d/a.ico" gives
  // "ico".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name.substr(dot + 1));
  // tolower needs a value in the range of unsigned char; a negative char from a non-ASCII name
  // would be undefined.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [ext, mime] : kImageTypes) {
    if (ext == extension) return mime;
  }
  return std::nullopt;
}

std::expected<FileImage, FileError> read_image_file(const std::filesystem::path& worktree, std::string_view path) {
  using Kind = FileError::Kind;
  const auto mime = image_mime(path);
  if (!mime) return std::unexpected(FileError::of(Kind::NotText, std::string(path)));
  auto entry = find_in_worktree(worktree, path);
  if (!entry) return std::unexpected(entry.error());
  if (!S_ISREG(entry->status.st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  if (static_cast<std::uintmax_t>(entry->status.st_size) > kImageLimit) {
    return std::unexpected(FileError::too_large(std::string(path), kImageLimit));
  }
  auto fd = open_entry(*entry, O_RDONLY, path);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_whole(fd->get(), kImageLimit);
  if (!bytes) return std::unexpected(FileError::io(std::string(path), bytes.error()));
  // The file may have grown since its size was recorded.
  if (bytes->size() > kImageLimit) return std::unexpected(FileError::too_large(std::string(path), kImageLimit));
  // The length includes room for a NUL: 5 bytes need 9 characters, of which 8 remain after the cut
  // below.
  std::string data(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(data.data(), data.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  data.resize(data.size() - 1);  // the terminating NUL
  return FileImage{std::string(*mime), std::move(data)};
}

}  // namespace tarn_core::files
