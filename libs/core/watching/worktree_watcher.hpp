#pragma once
// The file-system watcher of one local worktree: inotify on every folder the
// ignore rules let through (at most 4,000), a thread "worktree-watcher" that
// gathers each burst of notifications and hands on one WorktreeChanged.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/watching/inotify_watch.hpp"
#include "core/watching/watch_filters.hpp"

namespace tarn_core::watching {

inline constexpr std::size_t kWatchBudget = 4000;
inline constexpr std::chrono::milliseconds kQuietGap{250};    // ends a burst
inline constexpr std::chrono::milliseconds kLongestBurst{1000};

/// The folders at and below `folder` (inside the worktree `root`) that the
/// repository's ignore rules let through, in walk order, ".git" never entered
/// and links not followed; none when there are more than `budget`. An ignored
/// `folder` gives an empty list.
std::optional<std::vector<fs::path>> list_watch_folders(const fs::path& root, const fs::path& folder,
                                                        std::size_t budget);

/// Why a watcher did not start.
struct WatchStartError {
  enum class Kind { TooManyFolders, System };
  Kind kind = Kind::System;
  std::string message;             // the whole reason in English
  int code = 0;                    // the system's error number, when it refused
  std::optional<fs::path> folder;  // the folder it refused to watch, when one
};

class WorktreeWatcher {
 public:
  using Callback = std::function<void(WorktreeChanged)>;

  /// Watches `folder` and starts the thread; `worktree_path` goes into every
  /// record. Fails when inotify, a watch or the thread cannot be had, or the
  /// worktree has more folders than `budget`. A deleted folder gives its
  /// place in the budget back.
  static std::expected<std::unique_ptr<WorktreeWatcher>, WatchStartError> start(fs::path folder,
                                                                                std::string worktree_path,
                                                                                Callback callback,
                                                                                std::size_t budget = kWatchBudget);
  /// Stops the thread (a burst being gathered is delivered first) and waits for it.
  ~WorktreeWatcher();
  WorktreeWatcher(const WorktreeWatcher&) = delete;
  WorktreeWatcher& operator=(const WorktreeWatcher&) = delete;

  /// Folders watched now (the git folder not counted).
  std::size_t watched_count() const { return watched_.load(); }

 private:
  struct Loop;
  WorktreeWatcher() = default;

  std::unique_ptr<InotifyWatch> watch_;
  std::atomic<std::size_t> watched_{0};
  std::size_t budget_ = kWatchBudget;
  std::thread thread_;
};

}  // namespace tarn_core::watching
