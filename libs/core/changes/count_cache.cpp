#include "core/changes/count_cache.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

namespace tarn_core::changes {
namespace {

// Worktrees whose counts are kept at once; past that one goes.
constexpr std::size_t kWorktrees = 64;
// A read that lists more keeps nothing, so that memory stays small.
constexpr std::size_t kCountsPerWorktree = 50000;

std::chrono::system_clock::time_point time_of(const timespec& t) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(t.tv_sec) +
                                                                      std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

CountCache& CountCache::shared() {
  static CountCache cache;
  return cache;
}

std::optional<WorktreeCounts> CountCache::kept(const std::filesystem::path& worktree) const {
  std::lock_guard lock(mutex_);
  const auto it = by_worktree_.find(worktree.string());
  if (it == by_worktree_.end()) return std::nullopt;
  return it->second;
}

void CountCache::keep(const std::filesystem::path& worktree, WorktreeCounts counts) {
  if (counts.staged.size() + counts.worktree.size() > kCountsPerWorktree) counts = {};
  std::lock_guard lock(mutex_);
  const std::string key = worktree.string();
  if (!by_worktree_.contains(key) && by_worktree_.size() >= kWorktrees) by_worktree_.erase(by_worktree_.begin());
  by_worktree_.insert_or_assign(key, std::move(counts));
}

void CountCache::clear() {
  std::lock_guard lock(mutex_);
  by_worktree_.clear();
}

std::optional<std::string> worktree_basis(const std::filesystem::path& file, std::string_view index_blob,
                                          std::chrono::system_clock::time_point read_start) {
  struct stat st {};
  if (lstat(file.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return fmt::format("{} absent", index_blob);
    return std::nullopt;
  }
  // A write in the same clock tick as the diff would leave the stat data as
  // it was; the change time cannot be set back, so it guards both.
  const auto settled = read_start - std::chrono::seconds(1);
  if (time_of(st.st_mtim) >= settled || time_of(st.st_ctim) >= settled) return std::nullopt;
  return fmt::format("{} {} {} {}.{} {}.{} {}", index_blob, st.st_mode, st.st_size, st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_ino);
}

}  // namespace tarn_core::changes
