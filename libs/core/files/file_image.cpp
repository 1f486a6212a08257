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

#include "core/files/worktree_paths.hpp"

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

// The file's bytes, at most `limit` + 1 of them.
std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& location, std::size_t limit) {
  const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code error(errno, std::system_category());
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::optional<std::string_view> image_mime(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string extension(name.substr(dot + 1));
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
  auto location = resolve_in_worktree(worktree, path);
  if (!location) return std::unexpected(location.error());
  struct stat status {};
  if (::stat(location->c_str(), &status) != 0) {
    return std::unexpected(FileError::io(std::string(path), std::error_code(errno, std::system_category())));
  }
  if (!S_ISREG(status.st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  if (static_cast<std::uintmax_t>(status.st_size) > kImageLimit) {
    return std::unexpected(FileError::too_large(std::string(path), kImageLimit));
  }
  auto bytes = read_whole(*location, kImageLimit);
  if (!bytes) return std::unexpected(FileError::io(std::string(path), bytes.error()));
  if (bytes->size() > kImageLimit) return std::unexpected(FileError::too_large(std::string(path), kImageLimit));
  std::string data(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(data.data(), data.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  data.resize(data.size() - 1);  // the terminating NUL
  return FileImage{std::string(*mime), std::move(data)};
}

}  // namespace tarn_core::files
