/*
 * Keeps what the workspace remembers in memory: the worktree paths known for a project and recent
 * scans of linked directories. Both classes guard their map with their own mutex, and lookups
 * answer copies, so callers hold no reference into a map that another thread may change.
 */
#include "workspace/workspace_service.hpp"

#include <filesystem>

namespace tarn::workspace {

void ProjectWorktrees::replace(const std::string& project_id, std::set<std::string> paths) {
  std::lock_guard lock(mutex_);
  sets_[project_id] = std::move(paths);
}

void ProjectWorktrees::add(const std::string& project_id, const std::string& path) {
  std::lock_guard lock(mutex_);
  sets_[project_id].insert(path);
}

void ProjectWorktrees::drop_path(const std::string& project_id, const std::string& path) {
  std::lock_guard lock(mutex_);
  // The set stays when its last path goes, so paths_of then answers an empty set, not none.
  if (auto found = sets_.find(project_id); found != sets_.end()) found->second.erase(path);
}

void ProjectWorktrees::drop_project(const std::string& project_id) {
  std::lock_guard lock(mutex_);
  sets_.erase(project_id);
}

std::optional<std::string> ProjectWorktrees::project_of(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, paths] : sets_) {
    if (paths.contains(path)) return id;
  }
  return std::nullopt;
}

std::optional<std::set<std::string>> ProjectWorktrees::paths_of(const std::string& project_id) const {
  std::lock_guard lock(mutex_);
  if (auto found = sets_.find(project_id); found != sets_.end()) return found->second;
  return std::nullopt;
}

std::optional<linked_folders::LinkedScan> LinkedScans::cached(const std::string& directory, bool forced) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!forced) {
    if (auto found = entries_.find(directory); found != entries_.end()) {
      // The cast drops the fraction: an age of 4.9 s counts as 4 and is reused, 5.0 s is scanned
      // again.
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - found->second.made);
      if (age.count() <= 4) return found->second.scan;
    }
  }
  std::optional<linked_folders::LinkedScan> scan;
  std::error_code ec;
  if (std::filesystem::is_directory(directory, ec)) scan = linked_folders::scan_linked_directory(directory);
  // A path that is no directory is cached too, as an empty scan. `now` predates the scan, so the
  // scan's own duration counts towards the entry's age.
  entries_[directory] = Entry{scan, now};
  return scan;
}

std::optional<LinkedScans::Entry> LinkedScans::take(const std::string& directory) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(directory);
  if (found == entries_.end()) return std::nullopt;
  Entry entry = std::move(found->second);
  entries_.erase(found);
  return entry;
}

}  // namespace tarn::workspace
