#pragma once
// The one worktree the window shows is watched: each settled burst of file
// changes is announced ("worktree-changed") and its changed files go to the
// Changes panel as numbered versions ("worktree-changes-changed"). The first
// version is read before the watcher walks the worktree's folders; a poll
// backs the watcher up every 30 s, or drives everything every 4 s when the
// worktree cannot be watched. A worktree on an SSH host is watched by its
// server and read through its link; when the server's watch stops, the 30 s
// poll carries on alone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/app_handle.hpp"
#include "changes/worktree_routing.hpp"
#include "core/changes/change_records.hpp"
#include "core/watching/worktree_watcher.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::changes {

/// The payload of "worktree-changes-changed".
struct WorktreeChangesChanged {
  static constexpr std::string_view kEventName = "worktree-changes-changed";
  std::string worktree_path;
  std::uint32_t version = 0;  // grows with every change; the screen keeps the newest
  std::vector<tarn_core::changes::ChangedFile> files;
  bool git = false;  // HEAD moved since the last version
};

struct WatchCounters {
  std::mutex mutex;
  std::uint64_t generation = 0;
  std::uint32_t version = 0;
};

/// Reads one worktree again and makes a version when something changed.
class ChangeTracker {
 public:
  ChangeTracker(std::string worktree_path, WorktreeTarget target, std::shared_ptr<WatchCounters> counters,
                std::uint64_t generation);
  /// A payload when `force`, the git hint, a moved HEAD or other files call
  /// for one; none when nothing changed or the tracker is stale.
  Result<std::optional<WorktreeChangesChanged>> refresh(bool force, bool git_hint);
  /// `refresh`, then emits the payload (a failed emit is dropped).
  Result<void> refresh_and_emit(AppHandle& app, bool force, bool git_hint);
  const std::string& worktree_path() const { return worktree_path_; }
  const WorktreeTarget& target() const { return target_; }

 private:
  std::string worktree_path_;
  WorktreeTarget target_;
  std::shared_ptr<WatchCounters> counters_;
  std::uint64_t generation_;
  std::mutex mutex_;
  std::vector<tarn_core::changes::ChangedFile> files_;
  std::optional<std::string> head_;
  std::uint32_t version_ = 0;
};

/// How long the poll waits between reads: beside a watcher, where it sends
/// only what changed, and alone, where every read sends a version.
struct PollPeriods {
  std::chrono::milliseconds watched = std::chrono::seconds(30);
  std::chrono::milliseconds poll_only = std::chrono::seconds(4);
};

class WatchState {
 public:
  /// Emits its versions through `app`, which outlives it.
  explicit WatchState(AppHandle app, PollPeriods periods = {}) : app_(app), periods_(periods) {}
  ~WatchState();
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  /// Watches `worktree_path` (none: stops watching) and answers the first
  /// version of a new watch; null when the path is already watched.
  Result<std::optional<WorktreeChangesChanged>> watch(workspace::WorkspaceService& service,
                                                      const std::optional<std::string>& worktree_path);
  /// Emits a new version of the watched worktree now; nothing for another path.
  Result<void> refresh(const std::string& worktree_path);

 private:
  struct Active {
    std::shared_ptr<ChangeTracker> tracker;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the poll thread returns
    std::jthread poll;  // starts the watcher after the first list and holds it
  };
  void stop_locked();

  AppHandle app_;
  PollPeriods periods_;
  std::mutex mutex_;
  std::optional<Active> current_;
  // Watches told to stop whose thread may still be walking the folders of a
  // large worktree; joined once ended, or when the state goes.
  std::vector<Active> stopping_;
  std::shared_ptr<WatchCounters> counters_ = std::make_shared<WatchCounters>();
};

/// The watch commands of the command list.
extern const ipc::CommandEntry kWatchWorktreeCommand;
extern const ipc::CommandEntry kRefreshChangesCommand;

}  // namespace tarn::changes

template <>
struct tarn_core::json::Mapping<tarn::changes::WorktreeChangesChanged> {
  using T = tarn::changes::WorktreeChangesChanged;
  static constexpr std::string_view name = "WorktreeChangesChanged";
  static constexpr std::string_view doc =
      "The changed files of a worktree at one version. Sent only when something changed.";
  static constexpr auto fields = std::tuple{
      field("worktreePath", &T::worktree_path),
      field("version", &T::version).doc("Grows with every change; the screen keeps the newest version it has seen."),
      field("files", &T::files),
      field("git", &T::git).doc("HEAD moved since the last version: the branch and the commits may differ too."),
  };
};
