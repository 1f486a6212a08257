#include "core/changes/index_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "core/git.hpp"

namespace tarn_core::changes {
namespace {

// A SHA-256 repository's checksum; a SHA-1 one is the last kSha1Bytes of these.
constexpr std::size_t kChecksumBytes = 32;
constexpr std::ptrdiff_t kSha1Bytes = 20;
// The header (signature, version, entry count) comes before it.
constexpr off_t kHeaderBytes = 12;
// Names kept for one index before they are dropped all together.
constexpr std::size_t kMostNames = 4096;

}  // namespace

std::optional<IndexStamp> read_index_stamp(const std::filesystem::path& worktree) {
  const auto folder = git::find_git_folder(worktree);
  if (!folder) return std::nullopt;
  const std::string file = (*folder / "index").string();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, kChecksumBytes> tail{};
  struct stat info {};
  const bool read = ::fstat(fd, &info) == 0 && info.st_size >= kHeaderBytes + static_cast<off_t>(tail.size()) &&
                    ::pread(fd, tail.data(), tail.size(), info.st_size - static_cast<off_t>(tail.size())) ==
                        static_cast<ssize_t>(tail.size());
  ::close(fd);
  // Without a checksum git writes zeros there, as many as the hash has bytes.
  if (!read || std::all_of(tail.end() - kSha1Bytes, tail.end(), [](char c) { return c == 0; })) return std::nullopt;
  return IndexStamp{file, std::string(tail.data(), tail.size())};
}

IndexNames& IndexNames::shared() {
  static IndexNames names;
  return names;
}

std::optional<std::string> IndexNames::find(const IndexStamp& stamp, std::string_view path) {
  std::lock_guard lock(mutex_);
  const auto names = by_file_.find(stamp.file);
  if (names == by_file_.end() || names->second.checksum != stamp.checksum) return std::nullopt;
  const auto name = names->second.by_path.find(path);
  if (name == names->second.by_path.end()) return std::nullopt;
  return name->second;
}

void IndexNames::keep(const IndexStamp& stamp, std::string_view path, std::string name) {
  std::lock_guard lock(mutex_);
  Names& names = by_file_[stamp.file];
  if (names.checksum != stamp.checksum || names.by_path.size() >= kMostNames) {
    names.checksum = stamp.checksum;
    names.by_path.clear();
  }
  names.by_path.insert_or_assign(std::string(path), std::move(name));
}

void IndexNames::clear() {
  std::lock_guard lock(mutex_);
  by_file_.clear();
}

}  // namespace tarn_core::changes
