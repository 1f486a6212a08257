#pragma once
// The end of one-task workers: their host grant covered one start, so a
// restart or the app's exit closes their terminals and clears their ids from
// the bots' registry (read through terminal::OneTaskWorkers).

#include <expected>
#include <set>
#include <string>

#include "base/app_handle.hpp"

namespace tarn::orchestration::host {

/// The ids the registry lists, or why it cannot be read; without bots, none.
std::expected<std::set<std::string>, std::string> load_one_task_workers(AppHandle& app);

/// Closes the worker's terminal, drops its id from the registry and, with
/// `update_status`, checks its Team worker as after a terminal event; each
/// failure is logged and a closing failure stops there.
void close_expired_worker(AppHandle& app, const std::string& terminal, bool update_status);
/// `close_expired_worker` with a status update, on a thread of its own that
/// holds the services it needs; the caller does not wait.
void close_expired_worker_detached(AppHandle& app, const std::string& terminal);

/// At exit: closes each id whose terminal the manager still knows (no status
/// update). At start-up: closes every id, one in an SSH worktree on a
/// detached thread, a local one in place, each with a status update.
void finish_host_workers(AppHandle& app, const std::set<std::string>& ids, bool at_exit);

}  // namespace tarn::orchestration::host
