// Closing the terminal of a one-task worker, which a restart leaves out of the
// rejoin: the manager may not know it, yet its daemon or host session runs on.

#include <algorithm>

#include "terminal/terminal_manager.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::terminal {
namespace {

using workspace::worktree_target::is_ssh_worktree;

// Folds three cases into one empty answer: no database, a failed read and an id without a row.
// Callers test just the optional.
std::optional<SessionRecord> saved_row(persistence::AppDatabase* db, const std::string& id) {
  if (!db) return std::nullopt;
  auto row = persistence::load_terminal_session(*db, id);
  return row ? *row : std::nullopt;
}

TerminalError database_error(const persistence::AppDatabaseError& error) {
  return TerminalError::text(persistence::fmt_database_error(error));
}

}  // namespace

std::expected<void, TerminalError> TerminalManager::close_one_task_terminal(const std::string& id) {
  // Sessions and records the manager knows are closed the usual way; NotFound alone leads on to
  // the saved row, while another error goes straight back to the caller.
  if (auto closed = close_session(id); closed) {
    sink_->on_closed(id);
    return {};
  } else if (closed.error().kind != TerminalError::Kind::NotFound) {
    return closed;
  }
  const auto record = saved_row(app_db_.get(), id);
  if (!record) return {};
  if (is_ssh_worktree(record->worktree_path)) {
    auto target = ssh_target(record->worktree_path);
    if (!target) return std::unexpected(TerminalError::text("The one-task worker host is unavailable."));
    // The kill comes before the row is ended, so an unreachable host leaves the row as it was and
    // the close can be tried again.
    if (auto killed = kill_remote_terminal(*target->slot, id); !killed) {
      return std::unexpected(TerminalError::text(killed.error()));
    }
    // `app_db_` needs no check here or in the local branch: `saved_row` gives a record only when
    // there is a database.
    if (auto ended = session_records::end_ssh_record(*app_db_, id); !ended) {
      return std::unexpected(database_error(ended.error()));
    }
  } else {
    if (daemon_) {
      const auto held = daemon_host::list_daemon_sessions(daemon_->folder);
      // Kill is sent just for an id the daemon lists; otherwise the row is ended without one.
      if (held && std::find(held->begin(), held->end(), id) != held->end()) {
        if (auto killed = daemon_host::request_expecting_ok(daemon_->folder, pty_daemon::request::Kill{id}); !killed) {
          return std::unexpected(TerminalError::text(killed.error()));
        }
      }
    }
    if (auto ended = session_records::end_record(*app_db_, id); !ended) {
      return std::unexpected(database_error(ended.error()));
    }
  }
  sink_->on_closed(id);
  return {};
}

bool TerminalManager::is_ssh_saved_session(const std::string& id) const {
  // Without a database or a row the answer is false, the same as for a local worktree.
  const auto record = saved_row(app_db_.get(), id);
  return record && is_ssh_worktree(record->worktree_path);
}

}  // namespace tarn::terminal
