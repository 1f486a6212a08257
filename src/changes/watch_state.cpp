/*
 * Turns file changes in the worktree on screen into numbered lists for the window. A watch command
 * reads the list once and answers it, then leaves a thread that starts a local or remote watcher
 * and polls; watcher batches, polls and the refresh command all end in the same tracker, which
 * decides whether a new version is due. Trackers share one pair of counters: the generation
 * silences a replaced tracker, and the version numbers run on across worktrees. A stopped thread
 * is set aside, so switching worktrees does not wait for it.
 */
#include "changes/watch_state.hpp"

#include <pthread.h>

#include <chrono>

#include "base/events.hpp"
#include "core/changes/change_list.hpp"
#include "core/log.hpp"
#include "ipc/command.hpp"
#include "core/thread_name.hpp"
#include "remote/link_streams.hpp"

namespace tarn::changes {
namespace {

// For failed reads made by the poll loop; reads that follow a watcher's batch, and the watcher's
// own messages, go under the target below.
constexpr std::string_view kLogTarget = "tarn_ide_lib::changes::change_tracker";
constexpr std::string_view kWatchLogTarget = "tarn_ide_lib::watching::watch_state";

}  // namespace

ChangeTracker::ChangeTracker(std::string worktree_path, WorktreeTarget target,
                             std::shared_ptr<WatchCounters> counters, std::uint64_t generation)
    : worktree_path_(std::move(worktree_path)),
      target_(std::move(target)),
      counters_(std::move(counters)),
      generation_(generation) {}

// The tracker's lock is held through the whole read, so the poll thread, a watcher's batch and the
// refresh command take turns and each compares with the list the one before it stored. A stale
// tracker answers an empty success, not an error.
Result<std::optional<WorktreeChangesChanged>> ChangeTracker::refresh(bool force, bool git_hint) {
  std::lock_guard lock(mutex_);
  const auto current = [&] {
    std::lock_guard counters(counters_->mutex);
    return counters_->generation == generation_;
  };
  if (!current()) return std::nullopt;
  auto read = read_changes(target_);
  if (!read) return std::unexpected(std::move(read.error()));
  // Version 0 means this tracker has sent nothing yet, so its first good read always makes a
  // version, even with no changed files, and marks it as a git change.
  const bool git = git_hint || version_ == 0 || read->head != head_;
  if (!force && !git && read->files == files_) return std::nullopt;
  std::uint32_t version = 0;
  {
    // Checked again because the read is slow: if the watch moved from generation 3 to 4 meanwhile,
    // this tracker still holds 3 and leaves without using up a number. Check and increment share
    // one lock, so no switch can fall between them.
    std::lock_guard counters(counters_->mutex);
    if (counters_->generation != generation_) return std::nullopt;
    version = ++counters_->version;
  }
  // Copied, because the payload below takes the list itself.
  files_ = read->files;
  head_ = read->head;
  version_ = version;
  return WorktreeChangesChanged{worktree_path_, version, std::move(read->files), git};
}

// The event goes out after `refresh` has released its lock, so two threads may emit in the reverse
// order; the version number tells which list is newer.
Result<void> ChangeTracker::refresh_and_emit(AppHandle& app, bool force, bool git_hint) {
  auto payload = refresh(force, git_hint);
  if (!payload) return std::unexpected(payload.error());
  if (*payload) {
    (void)events::emit_json(app, WorktreeChangesChanged::kEventName, tarn_core::json::to_json(**payload));
  }
  return {};
}

WatchState::~WatchState() {
  std::lock_guard lock(mutex_);
  // Moves the running watch in with the stopped ones, so that the clear below covers it too.
  stop_locked();
  stopping_.clear();  // joins the poll threads, which stop their watchers
}

// The next watch does not wait for a stopped one to finish its walk.
void WatchState::stop_locked() {
  // Erasing an entry joins its thread, which is quick here because the flag is set as the thread
  // finishes.
  std::erase_if(stopping_, [](const Active& a) { return a.ended->load(); });
  if (!current_) return;
  current_->poll.request_stop();
  stopping_.push_back(std::move(*current_));
  // A moved-from optional still counts as filled, so it has to be emptied by hand.
  current_.reset();
}

Result<std::optional<WorktreeChangesChanged>> WatchState::watch(workspace::WorkspaceService& service,
                                                                const std::optional<std::string>& worktree_path) {
  std::lock_guard lock(mutex_);
  if (!worktree_path) {
    {
      // Makes the old tracker stale at once: a read still under way on its thread then yields no
      // version.
      std::lock_guard counters(counters_->mutex);
      ++counters_->generation;
    }
    stop_locked();
    return std::nullopt;
  }
  // Resolved before anything is stopped, so a path that cannot be resolved leaves the present
  // watch running.
  auto target = resolve_command_worktree(service, *worktree_path);
  if (!target) return std::unexpected(target.error());
  if (current_ && current_->tracker->worktree_path() == *worktree_path) return std::nullopt;
  stop_locked();
  std::uint64_t generation = 0;
  {
    std::lock_guard counters(counters_->mutex);
    generation = ++counters_->generation;
  }
  auto tracker = std::make_shared<ChangeTracker>(*worktree_path, std::move(*target), counters_, generation);
  // The list is answered first: the watcher walks every folder, which on a
  // large worktree takes far longer than git's own read.
  auto first = tracker->refresh(false, false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread poll([tracker, app = app_, ended, periods = periods_](std::stop_token stop) mutable {
    tarn_core::name_this_thread("changes-tracker");
    struct MarkEnded {
      std::atomic<bool>& flag;
      ~MarkEnded() { flag.store(true); }
    } mark{*ended};  // after the watcher below is gone
    const auto report = [](const Result<void>& done, std::string_view target) {
      if (!done) {
        tarn_core::log::error(target, "could not read the worktree's changes: {}", error::display_text(done.error()));
      }
    };
    // Each settled burst is announced, then the changes are read again.
    auto deliver = [tracker, app, report](tarn_core::watching::WorktreeChanged batch) mutable {
      const bool git = batch.git;
      (void)events::emit_json(app, tarn_core::watching::WorktreeChanged::kEventName, tarn_core::json::to_json(batch));
      // Forced, since a second edit to a file already listed may leave the list equal while its
      // contents differ.
      report(tracker->refresh_and_emit(app, true, git), kWatchLogTarget);
    };
    // Starts out as an error so that `has_value` is false on the SSH path, which never assigns it.
    std::expected<std::unique_ptr<tarn_core::watching::WorktreeWatcher>, tarn_core::watching::WatchStartError>
        watcher = std::unexpected(tarn_core::watching::WatchStartError{});
    remote::server_connection::WatchToken remote_watch;
    if (const auto* ssh = std::get_if<SshWorktree>(&tracker->target())) {
      // The host's server watches its checkout; its notices arrive on the link.
      // Its watch ends at an error, and the unforced poll carries on alone.
      remote_watch = remote::server_connection::watch_remote_worktree(
          ssh->slot, ssh->checkout.checkout.path,
          [deliver, path = tracker->worktree_path()](const remote_wire::ServerEvent& event) mutable {
            if (const auto* changed = std::get_if<remote_wire::event::WatchChanged>(&event)) {
              deliver({path, changed->directories, changed->everything, changed->git});
            } else if (const auto* failed = std::get_if<remote_wire::event::WatchError>(&event)) {
              tarn_core::log::warn(kWatchLogTarget, "the remote watcher stopped: {}", failed->message);
            }
          });
    } else {
      watcher = tarn_core::watching::WorktreeWatcher::start(std::get<std::string>(tracker->target()),
                                                           tracker->worktree_path(), std::move(deliver));
      if (!watcher) {
        tarn_core::log::info(kWatchLogTarget, "polling {}: {}", tracker->worktree_path(), watcher.error().message);
      }
    }
    // With a watcher the poll is a safety net and sends only what changed;
    // without one every poll reads the worktree and sends a version.
    const bool watched = watcher.has_value() || remote_watch != nullptr;
    // Chosen once, before the loop: a remote watch that ends later keeps the longer period and the
    // unforced reads.
    const auto period = watched ? periods.watched : periods.poll_only;
    // What changed between the first list and the watches being in place.
    if (!stop.stop_requested()) report(tracker->refresh_and_emit(app, false, false), kLogTarget);
    std::mutex wait_mutex;
    std::condition_variable_any wake;
    for (;;) {
      std::unique_lock wait_lock(wait_mutex);
      // Nobody notifies and the predicate is always false, so the wait ends only when the period
      // runs out or a stop is requested. Both return false, hence the separate stop check that
      // follows.
      wake.wait_for(wait_lock, stop, period, [] { return false; });
      if (stop.stop_requested()) return;
      report(tracker->refresh_and_emit(app, !watched, false), kLogTarget);
    }
  });
  // A failed first read does not prevent the watch: the caller gets the error, while the thread
  // keeps trying and sends the first version once a read succeeds.
  current_.emplace(Active{tracker, std::move(ended), std::move(poll)});
  return first;
}

Result<void> WatchState::refresh(const std::string& worktree_path) {
  std::shared_ptr<ChangeTracker> tracker;
  {
    // Held only to copy the pointer, so the read runs without blocking a switch. Should the watch
    // change meanwhile, the generation check drops the result.
    std::lock_guard lock(mutex_);
    if (current_ && current_->tracker->worktree_path() == worktree_path) tracker = current_->tracker;
  }
  if (!tracker) return {};
  return tracker->refresh_and_emit(app_, true, false);
}

namespace {

using Service = ipc::State<workspace::WorkspaceService>;
using Watch = ipc::State<WatchState>;

Result<std::optional<WorktreeChangesChanged>> watch_worktree(const std::optional<std::string>& worktree_path,
                                                             Service service, Watch watch) {
  return watch->watch(*service, worktree_path);
}
Result<void> refresh_changes(const std::string& worktree_path, Watch watch) {
  return watch->refresh(worktree_path);
}

}  // namespace

constinit const ipc::CommandEntry kWatchWorktreeCommand = ipc::command<&watch_worktree>(
    {.name = "watch_worktree", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking,
     .doc = "Watches this worktree, and stops watching the previous one. `None` only stops. The changed\n"
            "files are read here too and sent to the screen as they change."});
constinit const ipc::CommandEntry kRefreshChangesCommand = ipc::command<&refresh_changes>(
    {.name = "refresh_changes", .args = {"worktree_path"}, .run = ipc::RunMode::Blocking,
     .doc = "Reads the changes of the worktree on screen again now, after the screen changed something on\n"
            "disk. A new version goes out even when the list is the same: a diff on screen may be stale.\n"
            "A worktree that is not on screen has nothing to read for, so it is a no-op."});

}  // namespace tarn::changes
