/*
 * Closes work items into history and reads them back as a bot's work list. A member's current item
 * is known by work_item_id, or by the member's own id while that column is null, and the
 * statements here repeat that rule. Closing copies the member row into team_work_history;
 * archiving also copies its newest reports, which bot_work falls back on when no live messages
 * match. The service methods at the end take the Team lock before the connection and pass the work
 * to these statements.
 */
#include "team/team_work.hpp"

#include <algorithm>
#include <limits>

#include "bots/model/bot_session_key.hpp"
#include "core/text_rules.hpp"
#include "team/store_rows.hpp"
#include "team/team_service.hpp"
#include "team/team_store.hpp"

namespace tarn::team::team_store {
namespace {

using store_rows::bad_column;
using store_rows::col;
using store_rows::each_row;
using store_rows::fail;
using store_rows::take;
using tarn_core::sqlite::Statement;

// Spliced into the SQL as text, since a list cannot be bound as one parameter. Filtering in SQL
// matters for the limits: messages of other kinds do not use up the five places.
constexpr std::string_view kReportKinds = "('done', 'failed', 'noReport', 'needsYou')";

// The twelve columns every work item is read with, current or closed.
Result<BotWorkRow> work_row(const Statement& row, bool history) {
  BotWorkRow item;
  item.is_history = history;
  std::optional<TeamError> error;
  std::string state;
  std::optional<std::string> dispatch;
  // The column numbers must match both selects in bot_work, which share this reader. The takes
  // share one error, checked before the values are used.
  take(row, 0, item.id, error);
  take(row, 1, item.member_id, error);
  take(row, 2, item.role, error);
  take(row, 3, item.task, error);
  take(row, 4, item.acceptance, error);
  take(row, 5, item.team_worktree, error);
  take(row, 6, item.execution_worktree, error);
  take(row, 7, item.session_id, error);
  take(row, 8, item.origin, error);
  take(row, 9, state, error);
  take(row, 10, dispatch, error);
  if (error) return std::unexpected(*error);
  auto task_state = parse_task_state(state);
  // A state that does not parse fails the whole list instead of showing a wrong default.
  if (!task_state) return bad_column(9);
  item.task_state = *task_state;
  // Null is valid here: the history select supplies a literal NULL, so closed items have no
  // dispatch state.
  if (dispatch) {
    item.dispatch_state = parse_dispatch_state(*dispatch);
    if (!item.dispatch_state) return bad_column(10);
  }
  return item;
}

// Stored times are 64-bit, and a bare cast would wrap: 4294967296 would become 0, while the clamp
// gives 4294967295. Negative times become 0.
std::uint32_t clamp_secs(std::int64_t secs) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(secs, 0, std::numeric_limits<std::uint32_t>::max()));
}

// Reads report rows of (id, kind, body, created_at, has_changes, report_session); unknown kinds are left out.
Result<void> read_reports(Connection& conn, std::string_view sql, BotWorkRow& item, const std::string& a,
                          const std::optional<std::string>& b) {
  auto run = [&](const Statement& row) -> Result<void> {
    BotWorkReportRow report;
    std::optional<TeamError> error;
    std::string kind;
    std::int64_t created = 0;
    std::optional<std::string> session;
    take(row, 0, report.id, error);
    take(row, 1, kind, error);
    take(row, 2, report.body, error);
    take(row, 3, created, error);
    take(row, 4, report.has_changes, error);
    take(row, 5, session, error);
    if (error) return std::unexpected(*error);
    const auto parsed = parse_message_kind(kind);
    // Returning success skips this row and lets the read go on, unlike an unknown task state,
    // which stops it.
    if (!parsed) return {};
    report.kind = *parsed;
    report.body = clean_report_body(report.body);
    report.created_at = clamp_secs(created);
    // Both sessions must be present and equal. History rows carry no session_id, so their reports
    // come out false.
    report.own_session = session && item.session_id && *session == *item.session_id;
    item.reports.push_back(std::move(report));
    return {};
  };
  // The number of bound values must fit the statement: the live query uses ?1 and ?2, the archive
  // query just ?1.
  if (b) return each_row(conn, sql, run, a, *b);
  return each_row(conn, sql, run, a);
}

bool is_dropped_control(char32_t c) { return tarn_core::text::is_control(c) && c != '\t' && c != '\n'; }

}  // namespace

// Counts code points, not bytes, so a multi-byte character is never split and the result can be
// longer than 800 bytes. Callers pass bodies cut to 1600 characters, which leaves room for up to
// 799 dropped controls before fewer than 801 remain to fill the text and trigger the ellipsis.
std::string clean_report_body(std::string_view body) {
  constexpr std::size_t kShown = 800;
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < body.size();) {
    const std::size_t start = i;
    // next_code_point moves i forward, so the loop header has no step of its own and start marks
    // where the character began.
    if (is_dropped_control(tarn_core::text::next_code_point(body, i))) continue;
    // Tested after the control check and before appending: exactly 800 kept characters get no
    // ellipsis, nor do 800 followed by dropped controls alone; the 801st kept character adds it.
    if (kept == kShown) return out + "\u2026";
    out += body.substr(start, i - start);
    ++kept;
  }
  return out;
}

// Copies the item as the member row holds it now, so it must run before set_member_work_item
// replaces the id and notify session. The select gives no row, and the answer is 0, when the
// parent is not a bot, the state is null or the task is null or empty. A pending task is recorded
// with the team worktree even if an execution worktree is stored.
WorkResult<std::int64_t> record_work_history(Connection& conn, const std::string& member_id) {
  auto done = exec(conn,
                   "INSERT INTO team_work_history (id, member_id, owner_id, origin, role, task, acceptance, "
                   "team_worktree, execution_worktree, task_state) "
                   "SELECT COALESCE(w.work_item_id, w.id), w.id, p.id, w.notify_session, w.role, w.task, w.acceptance, "
                   "w.worktree, CASE WHEN w.task_state = 'pending' THEN w.worktree "
                   "ELSE COALESCE(w.execution_worktree, w.worktree) END, w.task_state "
                   "FROM team_members w JOIN team_members p ON p.id = w.parent_id "
                   "WHERE w.id = ?1 AND p.kind = 'bot' AND w.task_state IS NOT NULL AND w.task <> ''",
                   member_id);
  if (!done) return std::unexpected(done.error());
  return conn.changes();
}

// Overwrites both columns together; without a notify session the old one is cleared, so the new
// item does not inherit the origin of the last.
WorkResult<void> set_member_work_item(Connection& conn, const std::string& member_id, const std::string& work_item_id,
                                      const std::optional<std::string>& notify_session) {
  return exec(conn, "UPDATE team_members SET work_item_id = ?2, notify_session = ?3 WHERE id = ?1", member_id,
              work_item_id, notify_session);
}

WorkResult<void> set_notify_session(Connection& conn, const std::string& member_id, const std::string& notify_session) {
  return exec(conn, "UPDATE team_members SET notify_session = ?2 WHERE id = ?1", member_id, notify_session);
}

WorkResult<std::int64_t> archive_work_reports(Connection& conn, const std::string& member_id) {
  // Recorded first because the copy below joins on history rows; without this the current item's
  // reports would find no row to attach to.
  if (auto recorded = record_work_history(conn, member_id); !recorded) return std::unexpected(recorded.error());
  // Ranks reports per history row, newest first, with rowid breaking ties in created_at; of 7
  // reports, ranks 1 to 5 are copied. The rowid is kept as source_order so the same order can be
  // rebuilt from the copies. A null origin equals nothing, so such items copy no reports. Rows
  // skipped by OR IGNORE are not in the count returned.
  auto done = exec(conn,
                   "INSERT OR IGNORE INTO team_work_archived_reports "
                   "(assignment_id, id, kind, body, created_at, source_order) "
                   "SELECT assignment_id, id, kind, body, created_at, source_order FROM ("
                   "SELECT h.id AS assignment_id, m.id AS id, m.kind AS kind, substr(m.body, 1, 1600) AS body, "
                   "m.created_at AS created_at, m.rowid AS source_order, row_number() OVER "
                   "(PARTITION BY h.id ORDER BY m.created_at DESC, m.rowid DESC) AS newest "
                   "FROM team_work_history h JOIN team_messages m "
                   "ON m.work_item_id = h.id AND m.report_origin = h.origin "
                   "WHERE h.member_id = ?1 AND m.kind IN " +
                       std::string(kReportKinds) + ") WHERE newest <= 5",
                   member_id);
  if (!done) return std::unexpected(done.error());
  return conn.changes();
}

WorkResult<std::vector<BotWorkRow>> bot_work(Connection& conn, const std::string& bot_id,
                                             const std::optional<std::string>& origin) {
  std::vector<BotWorkRow> items;
  // Makes a row callback for either list. The flag is captured by value because the callback runs
  // after collect has returned; items is captured by reference to gather both lists in one vector.
  auto collect = [&](bool history) {
    return [&items, history](const Statement& row) -> Result<void> {
      auto item = work_row(row, history);
      if (!item) return std::unexpected(item.error());
      items.push_back(std::move(*item));
      return {};
    };
  };
  // A null ?2 switches the origin filter off and lists all the bot's current items; otherwise the
  // notify session must match exactly.
  constexpr std::string_view kCurrent =
      "SELECT COALESCE(w.work_item_id, w.id), w.id, w.role, w.task, w.acceptance, w.worktree, "
      "CASE WHEN w.task_state = 'pending' THEN w.worktree ELSE COALESCE(w.execution_worktree, w.worktree) END, "
      "w.session_id, w.notify_session, w.task_state, w.dispatch_state "
      "FROM team_members w JOIN team_members p ON p.id = w.parent_id "
      "WHERE p.kind = 'bot' AND p.bot_id = ?1 AND w.task_state IS NOT NULL AND w.task <> '' "
      "AND (?2 IS NULL OR w.notify_session = ?2) ORDER BY w.rowid DESC";
  // Keeps the column order of kCurrent, with NULL for the session and dispatch state that history
  // does not hold. The join on owner_id means closed items are listed only while the bot's own
  // member row exists.
  constexpr std::string_view kHistory =
      "SELECT h.id, h.member_id, h.role, h.task, h.acceptance, h.team_worktree, h.execution_worktree, NULL, "
      "h.origin, h.task_state, NULL FROM team_work_history h JOIN team_members p ON p.id = h.owner_id "
      "WHERE p.kind = 'bot' AND p.bot_id = ?1 AND (?2 IS NULL OR h.origin = ?2) ORDER BY h.rowid DESC LIMIT 100";
  if (auto read = each_row(conn, kCurrent, collect(false), bot_id, origin); !read) return std::unexpected(read.error());
  if (auto read = each_row(conn, kHistory, collect(true), bot_id, origin); !read) return std::unexpected(read.error());

  for (auto& item : items) {
    if (!item.is_history) {
      // The LEFT JOIN keeps a dependency whose member row is gone. Its state then reads as null,
      // which differs from "done", so the item still counts as waiting.
      auto deps = each_row(
          conn,
          "SELECT d.depends_on, t.task_state FROM team_dependencies d LEFT JOIN team_members t ON t.id = d.depends_on "
          "WHERE d.member_id = ?1 ORDER BY d.rowid",
          [&](const Statement& row) -> Result<void> {
            auto on = col<std::string>(row, 0);
            if (!on) return std::unexpected(on.error());
            auto state = col<std::optional<std::string>>(row, 1);
            if (!state) return std::unexpected(state.error());
            if (*state != "done") item.waits_on_unfinished = true;
            item.depends_on.push_back(std::move(*on));
            return {};
          },
          item.member_id);
      if (!deps) return std::unexpected(deps.error());
    }
    // Only work handed out from one of this bot's own conversations shows where it came from.
    const auto ref = item.origin ? bots::bot_bridge::parse_bot_session_key(*item.origin) : std::nullopt;
    // An origin that is absent, does not parse or belongs to another bot is cleared, and the item
    // stays in the list without reports.
    if (!ref || ref->bot_id != bot_id) {
      item.origin.reset();
      continue;
    }
    // Matching the origin as well as the item id keeps out reports written for another
    // conversation. The origin is set at this point, so both parameters are bound.
    auto reports = read_reports(
        conn,
        "SELECT m.id, m.kind, substr(m.body, 1, 1600), m.created_at, "
        "EXISTS (SELECT 1 FROM team_turn_changes c WHERE c.message_id = m.id), m.report_session "
        "FROM team_messages m WHERE m.work_item_id = ?1 AND m.report_origin = ?2 AND m.kind IN " +
            std::string(kReportKinds) + " ORDER BY m.created_at DESC, m.rowid DESC LIMIT 5",
        item, item.id, item.origin);
    if (!reports) return std::unexpected(reports.error());
    // Read only when no live report was found, so a message and its copy cannot both appear. The
    // literal 0 and NULL make has_changes and own_session false for copies.
    if (item.is_history && item.reports.empty()) {
      // The member has gone; its copies stand in for its messages.
      auto archived = read_reports(conn,
                                   "SELECT id, kind, body, created_at, 0, NULL FROM team_work_archived_reports "
                                   "WHERE assignment_id = ?1 ORDER BY created_at DESC, source_order DESC",
                                   item, item.id, std::nullopt);
      if (!archived) return std::unexpected(archived.error());
    }
  }
  return items;
}

// A message that does not exist, or whose member is gone, gives false. With an item id, the
// session must match too, and a null session on either side matches nothing. A message without an
// item id counts as current only while its member has none either.
WorkResult<bool> message_in_current_work(Connection& conn, const std::string& message_id) {
  auto found = conn.query_one<bool>(
      "SELECT EXISTS (SELECT 1 FROM team_messages m JOIN team_members t ON t.id = m.member_id WHERE m.id = ?1 AND "
      "((m.work_item_id = COALESCE(t.work_item_id, t.id) AND m.report_session = t.session_id) "
      "OR (m.work_item_id IS NULL AND t.work_item_id IS NULL)))",
      message_id);
  if (!found) return fail(found.error());
  return found->value_or(false);
}

WorkResult<std::vector<std::pair<std::string, std::optional<TeamMessageKind>>>> last_report_kinds(
    Connection& conn, const std::string& notify_session) {
  std::vector<std::pair<std::string, std::optional<TeamMessageKind>>> out;
  // The inner select gives null for a member without a matching report, so the member stays listed
  // with an empty kind. Members with a null task state drop out along with pending ones, because a
  // comparison with null is not true.
  auto read = each_row(
      conn,
      "SELECT t.id, (SELECT m.kind FROM team_messages m WHERE m.member_id = t.id AND m.kind IN " +
          std::string(kReportKinds) +
          " AND ((m.work_item_id = COALESCE(t.work_item_id, t.id) AND m.report_origin = t.notify_session "
          "AND m.report_session = t.session_id) OR (m.work_item_id IS NULL AND t.work_item_id IS NULL)) "
          "ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1) "
          "FROM team_members t WHERE t.notify_session = ?1 AND t.dispatch_state IS NOT NULL "
          "AND t.task_state <> 'pending' ORDER BY t.rowid",
      [&](const Statement& row) -> Result<void> {
        auto id = col<std::string>(row, 0);
        if (!id) return std::unexpected(id.error());
        auto kind = col<std::optional<std::string>>(row, 1);
        if (!kind) return std::unexpected(kind.error());
        // A kind text the reader does not know reads as no report.
        out.emplace_back(std::move(*id), *kind ? parse_message_kind(**kind) : std::nullopt);
        return {};
      },
      notify_session);
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace tarn::team::team_store

namespace tarn::team {

TeamResult<std::vector<BotWorkRow>> TeamService::member_work(const std::string& bot_id,
                                                             const std::optional<std::string>& origin) {
  auto lock = lock_team();
  auto conn = store_->lock();
  return team_store::bot_work(*conn, bot_id, origin);
}

TeamResult<std::vector<WorkerOutcome>> TeamService::thread_workers(const std::string& origin) {
  auto lock = lock_team();
  std::vector<std::pair<std::string, std::optional<TeamMessageKind>>> listed;
  // Uses the store's own locking instead of holding the connection here, since load_members below
  // takes that lock itself. The Team lock spans both reads.
  auto read = team_store::read(*store_, [&](team_store::Connection& conn) -> team_store::Result<void> {
    auto found = team_store::last_report_kinds(conn, origin);
    if (!found) return std::unexpected(found.error());
    listed = std::move(*found);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  auto members = team_store::load_members(*store_);
  if (!members) return std::unexpected(members.error());
  std::vector<WorkerOutcome> out;
  // Walking the listed ids on the outside keeps their row order; an id with no loaded member is
  // left out.
  for (auto& [id, kind] : listed) {
    for (const auto& m : *members) {
      if (m.id == id) out.push_back({kind, m});
    }
  }
  return out;
}

// Same lock order as member_work, Team first and then the connection; keep it in new methods, as
// opposite orders could deadlock.
TeamResult<bool> TeamService::message_in_current_work(const std::string& message_id) {
  auto lock = lock_team();
  auto conn = store_->lock();
  return team_store::message_in_current_work(*conn, message_id);
}

}  // namespace tarn::team
