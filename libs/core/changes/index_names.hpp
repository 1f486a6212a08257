#pragma once
// The blob names `git rev-parse :<path>` gave for a worktree's index, kept
// while that index stands. Git replaces the whole index file whenever it
// writes it and ends the file with a checksum of its content, so the same
// checksum means the same entries: opening a diff again then runs no git to
// find the name. An index written without a checksum (`index.skipHash`) is
// never kept.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_core::changes {

/// What identifies the content of the worktree's index: its file and the
/// checksum at its end. None when the index cannot be read or has no checksum.
struct IndexStamp {
  std::string file;
  std::string checksum;
  bool operator==(const IndexStamp&) const = default;
};
std::optional<IndexStamp> read_index_stamp(const std::filesystem::path& worktree);

class IndexNames {
 public:
  /// The one table the diff reads use.
  static IndexNames& shared();

  /// The name kept for `path` in the index `stamp` names, if any.
  std::optional<std::string> find(const IndexStamp& stamp, std::string_view path);
  /// Keeps `name` for `path`; a new checksum of the same file drops the old names.
  void keep(const IndexStamp& stamp, std::string_view path, std::string name);
  void clear();

 private:
  struct Names {
    std::string checksum;
    std::map<std::string, std::string, std::less<>> by_path;
  };
  std::mutex mutex_;
  std::map<std::string, Names, std::less<>> by_file_;  // one entry per index file
};

}  // namespace tarn_core::changes
