#pragma once
// Work items: one task as one member carries it out. Closing an item into
// the history of its bot orchestrator, copies of its reports once the member
// goes, and the reads of a bot's work and of a member's current item.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "persistence/app_database.hpp"
#include "team/team_error.hpp"
#include "team/team_model.hpp"

namespace tarn::team {

/// One report of a work item, as the bot's work list reads it.
struct BotWorkReportRow {
  std::string id;
  std::string body;         // control characters removed, at most 800 characters and "…"
  std::uint32_t created_at = 0;
  bool has_changes = false;  // a turn's changes are kept by this report's id
  bool own_session = false;  // written by the item's current terminal session
  TeamMessageKind kind = TeamMessageKind::Done;
  friend bool operator==(const BotWorkReportRow&, const BotWorkReportRow&) = default;
};

/// One work item of a bot: a current task of a member under it, or a closed one.
struct BotWorkRow {
  std::string id;
  std::string member_id;
  std::string role;
  std::string task;
  std::string acceptance;
  std::string team_worktree;
  std::string execution_worktree;
  std::optional<std::string> session_id;
  std::optional<std::string> origin;  // a session key of this bot, else none
  TaskState task_state = TaskState::Pending;
  std::optional<DispatchState> dispatch_state;
  bool is_history = false;
  std::vector<std::string> depends_on;
  bool waits_on_unfinished = false;
  std::vector<BotWorkReportRow> reports;  // newest first, at most 5
  friend bool operator==(const BotWorkRow&, const BotWorkRow&) = default;
};

/// A member a session started, with the kind of the newest report of its current work item.
struct WorkerOutcome {
  std::optional<TeamMessageKind> last_report;
  TeamMember member;
};

}  // namespace tarn::team

namespace tarn::team::team_store {

template <typename T>
using WorkResult = std::expected<T, TeamError>;
using tarn_core::sqlite::Connection;

// Writers: each runs inside its caller's transaction and never commits.

/// Keeps the member's current work item as a history row of its bot
/// orchestrator when it has a task; answers the rows written, 0 or 1.
WorkResult<std::int64_t> record_work_history(Connection& conn, const std::string& member_id);
/// Starts a new work item for the member with the given notify session (or none).
WorkResult<void> set_member_work_item(Connection& conn, const std::string& member_id, const std::string& work_item_id,
                                      const std::optional<std::string>& notify_session);
WorkResult<void> set_notify_session(Connection& conn, const std::string& member_id, const std::string& notify_session);
/// Records the member's work, then copies the newest 5 reports of each of its
/// history rows, bodies cut to 1600 characters; answers the copies written.
WorkResult<std::int64_t> archive_work_reports(Connection& conn, const std::string& member_id);

// Reads on a locked connection.

/// The bot's current work items (newest member first), then its history (newest first, at most 100).
WorkResult<std::vector<BotWorkRow>> bot_work(Connection& conn, const std::string& bot_id,
                                             const std::optional<std::string>& origin);
/// Whether the message is a report of its member's current work item and terminal session.
WorkResult<bool> message_in_current_work(Connection& conn, const std::string& message_id);
/// For each member the session started and whose task left pending (row
/// order): its id and the kind of its newest report of its current work item.
WorkResult<std::vector<std::pair<std::string, std::optional<TeamMessageKind>>>> last_report_kinds(
    Connection& conn, const std::string& notify_session);

/// A report body as the work list shows it: control characters other than
/// tab and line feed removed, then the first 800 characters and "…" when more follow.
std::string clean_report_body(std::string_view body);

}  // namespace tarn::team::team_store
