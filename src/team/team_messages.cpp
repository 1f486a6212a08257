// The Team's traffic: reports workers leave for whoever coordinates them,
// questions and answers between members, and the changes a turn made. Each
// operation takes the team lock, then one transaction on the Team's connection.

#include <fmt/format.h>

#include "core/json.hpp"
#include "team/store_rows.hpp"
#include "team/team_rules.hpp"
#include "team/team_service.hpp"
#include "team/team_store.hpp"
#include "core/text_rules.hpp"

namespace tarn::team {
namespace {

using Kind = TeamError::Kind;
using store_rows::bad_column;
using store_rows::col;
using store_rows::each_row;
using store_rows::fail;
using store_rows::take;
using tarn_core::sqlite::Connection;
using tarn_core::sqlite::Statement;

// query_from_row reads these ten columns by position, so the order here and the indexes there must
// change together. The trailing blank lets callers append their WHERE directly.
constexpr std::string_view kQueryColumns =
    "SELECT id, worktree, asker_id, target_id, state, question, answer, report_asked, created_at, answered_at "
    "FROM team_queries ";

// Expects id, member, kind, body and time at positions 0 to 4; each SELECT that feeds it lists
// them in that order.
TeamResult<TeamMessage> message_from_row(const Statement& row) {
  TeamMessage m;
  std::optional<TeamError> error;
  std::string kind;
  take(row, 0, m.id, error);
  take(row, 1, m.member_id, error);
  take(row, 2, kind, error);
  take(row, 3, m.body, error);
  take(row, 4, m.created_at, error);
  // The takes share one error slot, looked at once here before the kind is parsed, so a column
  // that failed to read is not mistaken for an unknown kind.
  if (error) return std::unexpected(*error);
  const auto parsed = parse_message_kind(kind);
  if (!parsed) return bad_column(2);
  m.kind = *parsed;
  return m;
}

TeamResult<TeamQuery> query_from_row(const Statement& row) {
  TeamQuery q;
  std::optional<TeamError> error;
  std::string state;
  std::int64_t asked = 0;
  take(row, 0, q.id, error);
  take(row, 1, q.worktree, error);
  take(row, 2, q.asker_id, error);
  take(row, 3, q.target_id, error);
  take(row, 4, state, error);
  take(row, 5, q.question, error);
  take(row, 6, q.answer, error);
  take(row, 7, asked, error);
  take(row, 8, q.created_at, error);
  take(row, 9, q.answered_at, error);
  if (error) return std::unexpected(*error);
  const auto parsed = parse_query_state(state);
  if (!parsed) return bad_column(4);
  q.state = *parsed;
  q.report_asked = asked == 1;  // only exactly 1 counts
  return q;
}

// Turns rows into records and appends them to out. When a row fails to convert, the earlier
// records are still in out, so callers check the result before they hand out the list.
template <typename Record, typename FromRow, typename... Args>
TeamResult<void> rows_into(Connection& conn, std::string_view sql, FromRow from_row, std::vector<Record>& out,
                           const Args&... args) {
  return each_row(
      conn, sql,
      [&](const Statement& row) -> TeamResult<void> {
        auto record = from_row(row);
        if (!record) return std::unexpected(record.error());
        out.push_back(std::move(*record));
        return {};
      },
      args...);
}

// Files a message under its member, copying the member's current work item,
// the session it reports to and the session that wrote it.
TeamResult<void> insert_member_message(Connection& conn, const NewTeamMessage& m) {
  // Selecting from team_members does the copying and the existence check in one step: an unknown
  // member selects no row, so nothing is inserted and SQLite raises no error. A member without a
  // work item gets its own id as one. The copies keep a report with the session and work it was
  // made for when the member later moves on.
  auto done = team_store::exec(
      conn,
      "INSERT INTO team_messages (id, member_id, kind, body, unread, created_at, work_item_id, report_origin, "
      "report_session) SELECT ?1, id, ?3, ?4, 1, ?5, COALESCE(work_item_id, id), notify_session, session_id "
      "FROM team_members WHERE id = ?2",
      m.id, m.member_id, std::string(message_kind_text(m.kind)), m.body, m.created_at);
  if (!done) return done;
  // A report for a member that has gone would vanish unseen; say so instead.
  if (conn.changes() != 1) return fail({SQLITE_CONSTRAINT, fmt::format("team member {} no longer exists", m.member_id)});
  return {};
}

// For 3 it gives "?, ?, ?". The result holds nothing but marks, so ids reach the statement as
// bound values and not as SQL text.
std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Binds a list of texts to the anonymous parameters of one statement and reads its messages.
TeamResult<void> messages_for_ids(Connection& conn, const std::string& sql, const std::vector<std::string>& ids,
                                  std::vector<TeamMessage>* out) {
  auto statement = conn.cached(sql);
  if (!statement) return fail(statement.error());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // SQLite numbers parameters from 1, so ids[0] goes to parameter 1. The statement must hold as
    // many marks as there are ids.
    if (auto bound = (*statement)->bind(static_cast<int>(i + 1), ids[i]); !bound) return fail(bound.error());
  }
  for (;;) {
    auto row = (*statement)->step();
    if (!row) return fail(row.error());
    if (!*row) return {};
    // Without a list the loop still steps to the end, which is what runs an UPDATE.
    if (!out) continue;
    auto message = message_from_row(**statement);
    if (!message) return std::unexpected(message.error());
    out->push_back(std::move(*message));
  }
}

}  // namespace

TeamResult<void> TeamService::post_message(const NewTeamMessage& message) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](Connection& conn) { return insert_member_message(conn, message); });
}

// Sets the task state and files the report in one write, so the two belong together. An unknown
// member passes the UPDATE with no row touched and is caught by the insert, which fails the whole
// operation.
TeamResult<void> TeamService::store_report(const std::string& member_id, TaskState state,
                                           const NewTeamMessage& report) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](Connection& conn) -> TeamResult<void> {
    auto set = team_store::exec(conn, "UPDATE team_members SET task_state = ?2 WHERE id = ?1", member_id,
                                std::string(task_state_text(state)));
    if (!set) return set;
    NewTeamMessage filed = report;
    // The member_id argument decides whose report this is, whatever the record carries, so both
    // statements concern the same member.
    filed.member_id = member_id;
    return insert_member_message(conn, filed);
  });
}

// Files a question or an answer between two members of one worktree. Kind and length are checked
// before the lock is taken; the members are looked up under the same team lock as the insert.
TeamResult<void> TeamService::send_between(const std::string& id, TeamMessageKind kind, const std::string& from_id,
                                           const std::string& to_id, const std::string& body,
                                           std::int64_t created_at) {
  if (kind != TeamMessageKind::Question && kind != TeamMessageKind::Answer) {
    return std::unexpected(TeamError{Kind::QuestionOrAnswerOnly, {}});
  }
  // Blank text counts 0 and is refused. Trimming serves the measuring; the body is stored as
  // passed.
  const auto length = tarn_core::text::char_count(tarn_core::text::trim_unicode(body));
  if (length < 1 || length > 8000) return std::unexpected(TeamError{Kind::InvalidQuestionText, {}});
  auto lock = lock_team();
  auto members = team_store::load_members(*store_);
  if (!members) return std::unexpected(members.error());
  const TeamMember* from = team_rules::find(*members, from_id);
  if (!from) return std::unexpected(TeamError::not_found(from_id));
  const TeamMember* to = team_rules::find(*members, to_id);
  if (!to) return std::unexpected(TeamError::not_found(to_id));
  // Comes after both lookups, so an unknown id given twice is reported as not found and not as a
  // self link.
  if (from_id == to_id) return std::unexpected(TeamError{Kind::SelfLink, {}});
  if (from->worktree != to->worktree) return std::unexpected(TeamError{Kind::OtherWorktree, {}});
  // Both halves of an exchange sit with the member who asked.
  const std::string& owner = kind == TeamMessageKind::Question ? from_id : to_id;
  // When A asks B, the owner is A; when B answers, from is B and to is A, so the owner is A again.
  // The insert leaves out the work item and session columns that insert_member_message fills.
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn,
                            "INSERT INTO team_messages (id, member_id, kind, body, unread, created_at, from_member_id, "
                            "to_member_id) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?7)",
                            id, owner, std::string(message_kind_text(kind)), body, created_at, from_id, to_id);
  });
}

// Hands out the unread reports meant for a session and marks them read. The match is on the
// session copied into the message when it was filed: a report filed while its member reported to
// s1 still goes to s1 after the member switches to s2. The member's present session counts just
// for rows where neither message nor member has a work item. Questions and answers stay unread
// here, as the kind list does not name them.
TeamResult<std::vector<TeamMessage>> TeamService::unread_reports_for(const std::string& session) {
  auto lock = lock_team();
  std::vector<TeamMessage> taken;
  auto written = team_store::write(*store_, [&](Connection& conn) -> TeamResult<void> {
    auto read = rows_into(conn,
                          "SELECT m.id, m.member_id, m.kind, m.body, m.created_at FROM team_messages m "
                          "JOIN team_members t ON t.id = m.member_id WHERE m.unread = 1 "
                          "AND m.kind IN ('done', 'failed', 'noReport', 'needsYou') AND (m.report_origin = ?1 "
                          "OR (m.work_item_id IS NULL AND t.work_item_id IS NULL AND t.notify_session = ?1)) "
                          "ORDER BY m.created_at, m.rowid",
                          message_from_row, taken, session);
    if (!read) return read;
    // Read and marked in one transaction, so each report is handed over once.
    for (const auto& m : taken) {
      if (auto done = team_store::exec(conn, "UPDATE team_messages SET unread = 0 WHERE id = ?1", m.id); !done) {
        return done;
      }
    }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  return taken;
}

// Takes the unread messages of members directly under the given parents and marks them read;
// members further down are not reached. Unlike unread_reports_for, it filters neither by kind nor
// by session.
TeamResult<std::vector<TeamMessage>> TeamService::unread_messages_under(
    const std::vector<std::string>& orchestrator_ids) {
  // No parents, no messages: answered without taking a lock or building an empty IN list.
  if (orchestrator_ids.empty()) return std::vector<TeamMessage>{};
  auto lock = lock_team();
  std::vector<TeamMessage> taken;
  const std::string in = placeholders(orchestrator_ids.size());
  auto written = team_store::write(*store_, [&](Connection& conn) -> TeamResult<void> {
    auto read = messages_for_ids(conn,
                                 "SELECT m.id, m.member_id, m.kind, m.body, m.created_at FROM team_messages m "
                                 "JOIN team_members t ON t.id = m.member_id WHERE m.unread = 1 AND t.parent_id IN (" +
                                     in + ") ORDER BY m.created_at, m.rowid",
                                 orchestrator_ids, &taken);
    if (!read) return read;
    // Marks by condition instead of by id. It picks the same rows as the read above, because both
    // run in one transaction under the team lock.
    return messages_for_ids(conn,
                            "UPDATE team_messages SET unread = 0 WHERE unread = 1 AND member_id IN "
                            "(SELECT id FROM team_members WHERE parent_id IN (" +
                                in + "))",
                            orchestrator_ids, nullptr);
  });
  if (!written) return std::unexpected(written.error());
  return taken;
}

// Puts the flag back, so that the next call that takes unread messages can find these again. The
// ids share one write, and an id without a message touches nothing.
TeamResult<void> TeamService::mark_unread(const std::vector<std::string>& ids) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](Connection& conn) -> TeamResult<void> {
    for (const auto& id : ids) {
      if (auto done = team_store::exec(conn, "UPDATE team_messages SET unread = 1 WHERE id = ?1", id); !done) {
        return done;
      }
    }
    return {};
  });
}

TeamResult<void> TeamService::mark_message_read(const std::string& id) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn, "UPDATE team_messages SET unread = 0 WHERE id = ?1", id);
  });
}

// Lists a member's messages, read or unread, and leaves the flag alone. Questions and answers show
// under the member who asked. The rowid settles the order of messages with equal times.
TeamResult<std::vector<TeamMessage>> TeamService::member_messages(const std::string& member_id) {
  auto lock = lock_team();
  auto conn = store_->lock();
  std::vector<TeamMessage> out;
  auto read = rows_into(*conn,
                        "SELECT id, member_id, kind, body, created_at FROM team_messages WHERE member_id = ?1 "
                        "ORDER BY created_at, rowid",
                        message_from_row, out, member_id);
  if (!read) return std::unexpected(read.error());
  return out;
}

// Keeps the changes as JSON under the message id; a second call for the same message replaces the
// first. It takes no team lock: the one statement stands by itself.
TeamResult<void> TeamService::keep_turn_changes(const std::string& message_id,
                                                const tarn_core::changes::TurnChanges& changes) {
  const std::string text = tarn_core::json::to_json(changes);
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn, "INSERT OR REPLACE INTO team_turn_changes (message_id, changes) VALUES (?1, ?2)",
                            message_id, text);
  });
}

// An empty optional covers two cases, nothing kept and a kept text that does not parse, while a
// failing read of the store stays an error.
TeamResult<std::optional<tarn_core::changes::TurnChanges>> TeamService::turn_changes_of(
    const std::string& message_id) {
  std::optional<std::string> text;
  auto read = team_store::read(*store_, [&](Connection& conn) -> TeamResult<void> {
    auto found = conn.query_one<std::string>("SELECT changes FROM team_turn_changes WHERE message_id = ?1", message_id);
    if (!found) return fail(found.error());
    text = std::move(*found);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (!text) return std::nullopt;
  // A kept text that no longer reads is as good as none.
  auto changes = tarn_core::json::from_json<tarn_core::changes::TurnChanges>(*text);
  if (!changes) return std::nullopt;
  return std::move(*changes);
}

TeamResult<void> TeamService::insert_query(const TeamQuery& q) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn,
                            "INSERT INTO team_queries (id, worktree, asker_id, target_id, state, question, answer, "
                            "report_asked, created_at, answered_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                            q.id, q.worktree, q.asker_id, q.target_id, std::string(query_state_text(q.state)),
                            q.question, q.answer, q.report_asked, q.created_at, q.answered_at);
  });
}

// The condition on 'waiting' makes the first ending win: a second answer touches no row, gives
// false and leaves the stored one. An unknown id gives false as well.
TeamResult<bool> TeamService::answer_query(const std::string& id, const std::string& answer,
                                           std::int64_t answered_at) {
  auto lock = lock_team();
  bool changed = false;
  auto written = team_store::write(*store_, [&](Connection& conn) -> TeamResult<void> {
    auto done = team_store::exec(conn,
                                 "UPDATE team_queries SET state = 'answered', answer = ?2, answered_at = ?3 "
                                 "WHERE id = ?1 AND state = 'waiting'",
                                 id, answer, answered_at);
    changed = conn.changes() != 0;
    return done;
  });
  if (!written) return std::unexpected(written.error());
  return changed;
}

// Competes with answer_query for the same waiting row. If the answer came first, this gives false
// and the answer stays; if this came first, a late answer gets false.
TeamResult<bool> TeamService::end_query_without_answer(const std::string& id) {
  auto lock = lock_team();
  bool changed = false;
  auto written = team_store::write(*store_, [&](Connection& conn) -> TeamResult<void> {
    auto done = team_store::exec(
        conn, "UPDATE team_queries SET state = 'endedWithoutAnswer' WHERE id = ?1 AND state = 'waiting'", id);
    changed = conn.changes() != 0;
    return done;
  });
  if (!written) return std::unexpected(written.error());
  return changed;
}

// Sets the flag in whatever state the query is, and an unknown id is a success that changes
// nothing.
TeamResult<void> TeamService::mark_report_asked(const std::string& id) {
  auto lock = lock_team();
  return team_store::write(*store_, [&](Connection& conn) {
    return team_store::exec(conn, "UPDATE team_queries SET report_asked = 1 WHERE id = ?1", id);
  });
}

TeamResult<std::vector<TeamQuery>> TeamService::waiting_queries_for(const std::string& target_id) {
  std::vector<TeamQuery> out;
  auto read = team_store::read(*store_, [&](Connection& conn) {
    return rows_into(conn,
                     std::string(kQueryColumns) +
                         "WHERE target_id = ?1 AND state = 'waiting' ORDER BY created_at, rowid",
                     query_from_row, out, target_id);
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

TeamResult<std::vector<TeamQuery>> TeamService::worktree_queries(const std::string& worktree) {
  std::vector<TeamQuery> out;
  auto read = team_store::read(*store_, [&](Connection& conn) {
    return rows_into(conn, std::string(kQueryColumns) + "WHERE worktree = ?1 ORDER BY created_at, rowid",
                     query_from_row, out, worktree);
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

// Uses the list reader to share its row conversion; an empty list becomes an empty optional, not
// an error.
TeamResult<std::optional<TeamQuery>> TeamService::query_by_id(const std::string& id) {
  std::vector<TeamQuery> out;
  auto read = team_store::read(*store_, [&](Connection& conn) {
    return rows_into(conn, std::string(kQueryColumns) + "WHERE id = ?1", query_from_row, out, id);
  });
  if (!read) return std::unexpected(read.error());
  if (out.empty()) return std::nullopt;
  return std::move(out.front());
}

TeamResult<std::optional<std::string>> TeamService::notify_session_of(const std::string& member_id) {
  auto lock = lock_team();
  auto conn = store_->lock();
  // Two layers: the outer is set once a row was read, the inner is empty when the column is NULL.
  // This keeps a member without a session apart from a member that does not exist, which is an
  // error below.
  std::optional<std::optional<std::string>> session;
  auto read = each_row(
      *conn, "SELECT notify_session FROM team_members WHERE id = ?1",
      [&](const Statement& row) -> TeamResult<void> {
        auto value = col<std::optional<std::string>>(row, 0);
        if (!value) return std::unexpected(value.error());
        session = std::move(*value);
        return {};
      },
      member_id);
  if (!read) return std::unexpected(read.error());
  if (!session) return std::unexpected(TeamError::not_found(member_id));
  return std::move(*session);
}

}  // namespace tarn::team
