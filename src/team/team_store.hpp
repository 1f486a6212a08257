#pragma once
// The Team's member statements on its own app.db connection: the member and
// snapshot reads and the member writes of the Team's changes. Each read takes
// the connection's lock for its own run; the rules live in the Team service.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "persistence/app_database.hpp"
#include "team/team_error.hpp"
#include "team/team_model.hpp"

namespace tarn::team::team_store {

template <typename T>
using Result = std::expected<T, TeamError>;
using tarn_core::sqlite::Connection;

/// A fresh random version-4 UUID, lower-case and hyphenated.
std::string new_uuid_string();

/// Every member of every worktree in row order, each with its dependencies in row order.
/// A stored kind, harness or state the reader does not know fails the whole read.
Result<std::vector<TeamMember>> load_members(persistence::AppDatabase& db);

/// Every member (with its newest message), pair, note and note link, under one hold of the connection.
Result<TeamSnapshot> load_snapshot(persistence::AppDatabase& db);

/// Runs `body` in one transaction on the locked connection; any failure rolls it all back.
Result<void> write(persistence::AppDatabase& db, const std::function<Result<void>(Connection&)>& body);

/// Runs `body` in one read transaction on the locked connection.
Result<void> read(persistence::AppDatabase& db, const std::function<Result<void>(Connection&)>& body);

// Statements for use inside `write`.

/// Inserts a new member with its 16 columns.
Result<void> insert_member(Connection& conn, const TeamMember& member);
/// Replaces the member's dependency rows with `ids`, in order.
Result<void> replace_dependencies(Connection& conn, const std::string& id, const std::vector<std::string>& ids);
/// Stores role, parent, orchestrator mark, task, done-when line and task state.
Result<void> update_member_row(Connection& conn, const TeamMember& member);
/// Runs one statement with its arguments.
template <typename... Args>
Result<void> exec(Connection& conn, std::string_view sql, const Args&... args) {
  if (auto done = conn.execute(sql, args...); !done) {
    return std::unexpected(TeamError::storage(persistence::AppDatabaseError::from_sqlite(done.error())));
  }
  return {};
}

}  // namespace tarn::team::team_store
