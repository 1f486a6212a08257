#pragma once
// Line counts kept from one read of a worktree's changes to the next. Each is
// kept under what it was counted from, its basis: the blob names of the
// staged side, or the index blob and the file's stat data of the working
// tree; a count whose basis still holds needs no diff. A read keeps only the
// counts of the paths it listed.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/changes/change_records.hpp"

namespace tarn_core::changes {

struct KeptCount {
  std::string basis;
  std::optional<LineCounts> counts;  // none: git gave no counts (binary)
  bool operator==(const KeptCount&) const = default;
};

using KeptCounts = std::map<std::string, KeptCount, std::less<>>;  // by path

struct WorktreeCounts {
  KeptCounts staged;
  KeptCounts worktree;
};

class CountCache {
 public:
  /// The one cache every change list read uses.
  static CountCache& shared();

  /// What the last read of `worktree` kept; none before its first read.
  std::optional<WorktreeCounts> kept(const std::filesystem::path& worktree) const;
  void keep(const std::filesystem::path& worktree, WorktreeCounts counts);
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, WorktreeCounts> by_worktree_;
};

/// The working-tree basis of a file: its index blob and its stat data, or
/// none while the file may still change within the clock's resolution
/// (changed less than a second before `read_start`).
std::optional<std::string> worktree_basis(const std::filesystem::path& file, std::string_view index_blob,
                                          std::chrono::system_clock::time_point read_start);

}  // namespace tarn_core::changes
