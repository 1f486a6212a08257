/*
 * Reads worktree files as text and saves them by swapping in a finished copy. Both directions
 * start with find_in_worktree; reading then passes through read_current_bytes, which enforces the
 * size limit on the bytes themselves. A save fills a temporary file in the target's folder,
 * resolves the path a second time, compares the hash on disk with the expected one if there is
 * one, and renames last. Until that rename the old file is not touched, so a failed save has only
 * the temporary file to remove.
 */
#include "core/files/file_content.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <random>

#include "core/files/worktree_open.hpp"
#include "core/last_error.hpp"
#include "core/text_rules.hpp"

namespace tarn_core::files {
namespace {

using Kind = FileError::Kind;

// A new temporary file ".tmpXXXXXX" in the open folder `folder`, and its name.
std::expected<std::pair<UniqueFd, std::string>, std::error_code> create_temporary(int folder) {
  static constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::error_code error;
  for (int attempt = 0; attempt < 32; ++attempt) {
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) name += kChars[pick(random)];
    // O_EXCL makes a taken name fail instead of opening that file; mode 0600 holds until
    // write_text_file copies the target's bits.
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() >= 0) return std::pair{std::move(fd), std::move(name)};
    error = last_error();
    // Only a taken name earns another try; after 32 of them the last error goes back.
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

// Whether two open folders are one folder.
bool same_folder(int a, int b) {
  struct stat first {}, second {};
  // Device and inode number together identify a folder; a failed fstat counts as a different one,
  // which stops the save as Changed.
  return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

std::string content_hash(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two digits for each of the 32 bytes and the NUL that sodium_bin2hex adds make 65; the string
  // takes the first 64.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

std::expected<std::string, FileError> read_current_bytes(int fd, std::string_view path) {
  std::string bytes;
  // The callback can answer only a length, so a read error leaves through this variable.
  std::optional<FileError> failed;
  // Filled by read(2) as it comes: no 2 MiB of zeros written first.
  bytes.resize_and_overwrite(kTextLimit + 1, [&](char* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, data + got, size - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        failed = FileError::io(std::string(path), last_error());
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  });
  if (failed) return std::unexpected(std::move(*failed));
  // One byte past the limit was asked for: a file of 2097152 bytes passes, while a longer one
  // yields 2097153 and is refused.
  if (bytes.size() > kTextLimit) return std::unexpected(FileError::too_large(std::string(path), kTextLimit));
  return bytes;
}

std::expected<std::string, FileError> read_text_content(const fs::path& worktree, std::string_view path) {
  auto entry = find_in_worktree(worktree, path);
  if (!entry) return std::unexpected(entry.error());
  if (!S_ISREG(entry->status.st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  // Refuses a large file by its recorded size before opening it; read_current_bytes checks again
  // in case it has grown.
  if (static_cast<std::uintmax_t>(entry->status.st_size) > kTextLimit) {
    return std::unexpected(FileError::too_large(std::string(path), kTextLimit));
  }
  auto fd = open_entry(*entry, O_RDONLY, path);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_current_bytes(fd->get(), path);
  if (!bytes) return std::unexpected(bytes.error());
  // NUL is valid UTF-8, so it needs its own search; one at index 7999 is refused, one at 8000 is
  // not.
  if (std::string_view(*bytes).substr(0, kNulProbe).find('\0') != std::string_view::npos || !text::is_utf8(*bytes)) {
    return std::unexpected(FileError::of(Kind::NotText, std::string(path)));
  }
  return bytes;
}

std::expected<FileText, FileError> read_text_file(const fs::path& worktree, std::string_view path) {
  auto bytes = read_text_content(worktree, path);
  if (!bytes) return std::unexpected(bytes.error());
  std::string hash = content_hash(*bytes);
  return FileText{std::move(*bytes), std::move(hash)};
}

std::expected<FileText, FileError> write_text_file(const fs::path& worktree, std::string_view path,
                                                   std::string_view content,
                                                   const std::optional<std::string>& expected_hash) {
  // A link to a file inside is written through: the file it names is replaced, the link stays.
  auto entry = find_in_worktree(worktree, path);
  if (!entry) return std::unexpected(entry.error());
  if (!S_ISREG(entry->status.st_mode)) return std::unexpected(FileError::of(Kind::NotAFile, std::string(path)));
  if (content.size() > kTextLimit) return std::unexpected(FileError::too_large(std::string(path), kTextLimit));

  const int folder = entry->folder.get();
  auto temporary = create_temporary(folder);
  if (!temporary) return std::unexpected(FileError::io(std::string(path), temporary.error()));
  auto& [fd, temp_name] = *temporary;
  const auto abandon = [&, temp = temp_name](FileError error) {
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  std::expected<void, std::error_code> written = write_all(fd.get(), content);
  if (written && ::fchmod(fd.get(), entry->status.st_mode & 07777) != 0) written = std::unexpected(last_error());
  // Syncing before the rename puts the content on disk before the name leads to it.
  if (written && ::fsync(fd.get()) != 0) written = std::unexpected(last_error());
  // release() comes first so that `fd` does not close the number again; a close error counts only
  // when nothing failed earlier.
  if (::close(fd.release()) != 0 && written) written = std::unexpected(last_error());
  if (!written) return abandon(FileError::io(std::string(path), written.error()));

  // The rename goes to the folder held since the start; a path that now
  // leads elsewhere (a link or folder swapped meanwhile) is a change.
  auto again = find_in_worktree(worktree, path);
  if (!again) return abandon(again.error());
  if (again->relative != entry->relative || !same_folder(again->folder.get(), folder)) {
    return abandon(FileError::of(Kind::Changed, std::string(path)));
  }
  // Compared after the temporary file is complete, so a change made during the write and sync is
  // noticed as well.
  if (expected_hash) {
    auto current = open_entry(*again, O_RDONLY, path);
    if (!current) return abandon(current.error());
    auto bytes = read_current_bytes(current->get(), path);
    if (!bytes) return abandon(bytes.error());
    if (content_hash(*bytes) != *expected_hash) return abandon(FileError::of(Kind::Changed, std::string(path)));
  }
  // Within one folder the rename replaces the name in a single step: a reader opens the old file
  // or the new one.
  if (::renameat(folder, temp_name.c_str(), folder, entry->name.c_str()) != 0) {
    return abandon(FileError::io(std::string(path), last_error()));
  }
  return FileText{std::string(content), content_hash(content)};
}

}  // namespace tarn_core::files
