#include "core/files/file_content.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "core/files/worktree_paths.hpp"
#include "core/git.hpp"

namespace tarn_core::files {
namespace {

using Kind = FileError::Kind;

std::error_code last_error() { return {errno, std::system_category()}; }

// Equal sizes are not enough: a cut 3-byte tail becomes one 3-byte U+FFFD.
bool valid_utf8(std::string_view bytes) { return git::lossy_utf8(bytes) == bytes; }

// The file descriptor of a new temporary file ".tmpXXXXXX" in `folder`.
std::expected<std::pair<int, fs::path>, std::error_code> create_temporary(const fs::path& folder) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::error_code error;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
    fs::path location = folder / name;
    const int fd = ::open(location.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, std::move(location)};
    error = last_error();
    if (errno != EEXIST) break;
  }
  return std::unexpected(error);
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

std::expected<struct stat, FileError> regular_file_status(const fs::path& location, std::string_view path) {
  struct stat status {};
  if (::stat(location.c_str(), &status) != 0) return std::unexpected(FileError::io(std::string(path), last_error()));
  if (!S_ISREG(status.st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  return status;
}

}  // namespace

std::string content_hash(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

std::expected<std::string, FileError> read_current_bytes(const fs::path& location, std::string_view path) {
  const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::io(std::string(path), last_error()));
  std::string bytes(kTextLimit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(FileError::io(std::string(path), error));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > kTextLimit) return std::unexpected(FileError::too_large(std::string(path), kTextLimit));
  bytes.resize(got);
  return bytes;
}

std::expected<FileText, FileError> read_text_file(const fs::path& worktree, std::string_view path) {
  auto location = resolve_in_worktree(worktree, path);
  if (!location) return std::unexpected(location.error());
  auto status = regular_file_status(*location, path);
  if (!status) return std::unexpected(status.error());
  if (static_cast<std::uintmax_t>(status->st_size) > kTextLimit) {
    return std::unexpected(FileError::too_large(std::string(path), kTextLimit));
  }
  auto bytes = read_current_bytes(*location, path);
  if (!bytes) return std::unexpected(bytes.error());
  if (std::string_view(*bytes).substr(0, kNulProbe).find('\0') != std::string_view::npos || !valid_utf8(*bytes)) {
    return std::unexpected(FileError::of(Kind::NotText, std::string(path)));
  }
  std::string hash = content_hash(*bytes);
  return FileText{std::move(*bytes), std::move(hash)};
}

std::expected<FileText, FileError> write_text_file(const fs::path& worktree, std::string_view path,
                                                   std::string_view content,
                                                   const std::optional<std::string>& expected_hash) {
  auto location = resolve_in_worktree(worktree, path);
  if (!location) return std::unexpected(location.error());
  auto status = regular_file_status(*location, path);
  if (!status) return std::unexpected(status.error());
  if (content.size() > kTextLimit) return std::unexpected(FileError::too_large(std::string(path), kTextLimit));
  if (!location->has_parent_path()) return std::unexpected(FileError::of(Kind::InvalidPath, std::string(path)));

  auto temporary = create_temporary(location->parent_path());
  if (!temporary) return std::unexpected(FileError::io(std::string(path), temporary.error()));
  const auto [fd, temp_path] = *temporary;
  const auto abandon = [&, temp = temp_path](FileError error) {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(error));
  };
  std::expected<void, std::error_code> written = write_all(fd, content);
  if (written && ::fchmod(fd, status->st_mode & 07777) != 0) written = std::unexpected(last_error());
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  if (!written) return abandon(FileError::io(std::string(path), written.error()));

  // A link or folder swapped meanwhile would send the rename elsewhere.
  auto again = resolve_in_worktree(worktree, path);
  if (!again) return abandon(again.error());
  if (*again != *location) return abandon(FileError::of(Kind::Changed, std::string(path)));
  if (expected_hash) {
    auto current = read_current_bytes(*location, path);
    if (!current) return abandon(current.error());
    if (content_hash(*current) != *expected_hash) return abandon(FileError::of(Kind::Changed, std::string(path)));
  }
  if (::rename(temp_path.c_str(), location->c_str()) != 0) {
    return abandon(FileError::io(std::string(path), last_error()));
  }
  return FileText{std::string(content), content_hash(content)};
}

}  // namespace tarn_core::files
