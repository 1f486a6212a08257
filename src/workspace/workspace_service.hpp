#pragma once
// The workspace's shared service: the app database connection, the lock that
// serialises structural changes, the worktree paths each project's last
// listing returned, the cache of linked-folder scans and the probe of the
// worktrees folder setting, and the SSH hosts' state when there is one.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "persistence/app_database.hpp"
#include "remote/remote_state.hpp"
#include "workspace/linked_scan.hpp"

namespace tarn::workspace {

/// Project id to the worktree paths (exactly as git prints them) of its last
/// listing, plus those created since.
class ProjectWorktrees {
 public:
  /// Replaces the project's set.
  void replace(const std::string& project_id, std::set<std::string> paths);
  /// Adds a path, making the project's set first when it has none.
  void add(const std::string& project_id, const std::string& path);
  /// Drops a path when the project has a set.
  void drop_path(const std::string& project_id, const std::string& path);
  /// Drops the project's entry.
  void drop_project(const std::string& project_id);
  /// The project whose set holds `path`, or none.
  std::optional<std::string> project_of(const std::string& path) const;
  /// The project's set, or none when it was never listed.
  std::optional<std::set<std::string>> paths_of(const std::string& project_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::set<std::string>> sets_;
};

/// Directory path to its last scan (none when it was not a directory) and when it was made.
class LinkedScans {
 public:
  struct Entry {
    std::optional<linked_folders::LinkedScan> scan;
    std::chrono::steady_clock::time_point made;
  };

  /// Unless `forced`, an entry at most 4 whole seconds old is reused; otherwise
  /// the directory is scanned (none when it is not a directory) and cached.
  /// The lock is held through the scan, so concurrent callers share one.
  std::optional<linked_folders::LinkedScan> cached(const std::string& directory, bool forced);
  /// Removes and answers the entry of `directory`.
  std::optional<Entry> take(const std::string& directory);

 private:
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

/// Asked at each worktree creation: the worktrees folder setting as it is now.
using WorktreesFolderProbe = std::function<std::optional<std::filesystem::path>()>;

class WorkspaceService {
 public:
  /// Works on `database`; without a probe new worktrees go beside their project.
  explicit WorkspaceService(std::shared_ptr<persistence::AppDatabase> database, WorktreesFolderProbe probe = {},
                            std::shared_ptr<remote::RemoteState> remote = nullptr)
      : db_(std::move(database)), worktrees_folder_(std::move(probe)), remote_(std::move(remote)) {}

  /// `worktrees.directory` with "~" expanded, read afresh; none when unset.
  std::optional<std::filesystem::path> worktrees_folder() const {
    return worktrees_folder_ ? worktrees_folder_() : std::nullopt;
  }

  persistence::AppDatabase& db() { return *db_; }
  /// Held by structural changes for their whole run, always before `db`.
  std::mutex& tree_lock() { return tree_lock_; }
  ProjectWorktrees& project_worktrees() { return project_worktrees_; }
  LinkedScans& linked_scans() { return linked_scans_; }
  /// The SSH hosts' state; null when this program has none, so SSH
  /// projects and worktrees cannot be served.
  remote::RemoteState* remote() const { return remote_.get(); }

 private:
  std::shared_ptr<persistence::AppDatabase> db_;
  WorktreesFolderProbe worktrees_folder_;
  std::mutex tree_lock_;
  ProjectWorktrees project_worktrees_;
  LinkedScans linked_scans_;
  std::shared_ptr<remote::RemoteState> remote_;
};

}  // namespace tarn::workspace
