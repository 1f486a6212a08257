#pragma once
// terminal-history.db: hook events parked for a session until the desktop
// takes them, and the sessions started outside the desktop app.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/sqlite.hpp"
#include "pty_daemon/protocol.hpp"
#include "pty_daemon/session_history.hpp"

namespace pty_daemon {

/// The one history connection; the server serialises every use with its lock.
struct History {
  tarn_core::sqlite::Connection db;
};

namespace history {

/// Events older than this are purged when the daemon starts.
inline constexpr int64_t kEventLifetimeSecs = 604'800;

/// Opens (creating it 0600 when missing) `<folder>/terminal-history.db`, sets a
/// 2 s busy time-out, creates the schema and purges old events.
std::expected<History, std::string> open(const std::filesystem::path& folder);

/// The daemon's history on `open`'s file; none when it cannot be opened.
std::unique_ptr<SessionHistory> open_store(const std::filesystem::path& folder);

/// Inserts one event received now.
std::expected<void, std::string> record_event(History& h, const std::string& session, const std::string& harness,
                                              const std::string& payload);

/// The session's events in arrival order, deleted in the same transaction;
/// on failure nothing is deleted.
std::expected<std::vector<PendingEvent>, std::string> take_events(History& h, const std::string& session);

/// Inserts or replaces one outside session created now.
std::expected<void, std::string> record_outside(History& h, const std::string& id, const std::string& cwd,
                                                const std::string& program);

/// Deletes one outside session; no error when there is none.
std::expected<void, std::string> forget_outside(History& h, const std::string& id);

/// Every outside session, by creation time and then id.
std::expected<std::vector<OutsideSession>, std::string> list_outside(History& h);

/// As `open`'s purge, with `now` given (for tests of the 7-day rule).
std::expected<void, std::string> purge_events(History& h, int64_t now);

}  // namespace history
}  // namespace pty_daemon
