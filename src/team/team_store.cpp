/*
 * Loads the team from its SQLite tables and writes changes back. load_members and load_snapshot
 * lock the database themselves, while insert_member, replace_dependencies and update_member_row
 * work on a connection the caller already has, such as the one that write hands to its body.
 * Several of these calls made in one body are therefore stored together or not at all. Failures
 * are returned as values, and the first one ends the work.
 */
#include "team/team_store.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <map>

#include "team/store_rows.hpp"

namespace tarn::team::team_store {
namespace {

using store_rows::bad_column;
using store_rows::col;
using store_rows::each_row;
using store_rows::fail;
using store_rows::take;
using tarn_core::sqlite::Statement;

// member_from_row reads these columns by position, so a column added or moved here must change
// there too. Ordering by rowid lists members in the order they were added.
constexpr std::string_view kMemberColumns =
    "SELECT id, worktree, kind, role, harness, bot_id, parent_id, orchestrator, task, acceptance, session_id, "
    "expanded, task_state, dispatch_state, execution_worktree, start_when_released FROM team_members "
    "ORDER BY rowid";

Result<TeamMember> member_from_row(const Statement& row) {
  TeamMember m;
  // Every take reports into this one variable, so a single check after the last column is enough
  // before the texts are interpreted.
  std::optional<TeamError> error;
  std::string kind;
  std::optional<std::string> harness, task_state, dispatch;
  take(row, 0, m.id, error);
  take(row, 1, m.worktree, error);
  take(row, 2, kind, error);
  take(row, 3, m.role, error);
  take(row, 4, harness, error);
  take(row, 5, m.bot_id, error);
  take(row, 6, m.parent_id, error);
  take(row, 7, m.orchestrator, error);
  take(row, 8, m.task, error);
  take(row, 9, m.acceptance, error);
  take(row, 10, m.session_id, error);
  take(row, 11, m.expanded, error);
  take(row, 12, task_state, error);
  take(row, 13, dispatch, error);
  take(row, 14, m.execution_worktree, error);
  take(row, 15, m.start_when_released, error);
  if (error) return std::unexpected(*error);
  // An unknown text is an error that carries the column's position in the SELECT, here 2, instead
  // of falling back to one of the kinds.
  if (kind == "agent") {
    m.kind = TeamMemberKind::Agent;
  } else if (kind == "bot") {
    m.kind = TeamMemberKind::Bot;
  } else {
    return bad_column(2);
  }
  // NULL simply means no harness. A text that does not parse fails the load, so that it cannot
  // pass for a member without one; the two states below follow the same rule.
  if (harness) {
    m.harness = tarn_core::agents::harness::parse_harness_id(*harness);
    if (!m.harness) return bad_column(4);
  }
  if (task_state) {
    m.task_state = parse_task_state(*task_state);
    if (!m.task_state) return bad_column(12);
  }
  if (dispatch) {
    m.dispatch_state = parse_dispatch_state(*dispatch);
    if (!m.dispatch_state) return bad_column(13);
  }
  return m;
}

// No state becomes an empty optional, which is bound as NULL and read back as no state.
std::optional<std::string> optional_text(const std::optional<TaskState>& state) {
  return state ? std::optional<std::string>(task_state_text(*state)) : std::nullopt;
}

// Reads the members first and then hands out their dependencies in a second pass. The map holds
// positions and not pointers, because the vector may move its elements while it grows. The caller
// must hold the connection's lock.
Result<std::vector<TeamMember>> members_on(Connection& conn) {
  std::vector<TeamMember> members;
  std::map<std::string, std::size_t> index;
  auto read = each_row(conn, kMemberColumns, [&](const Statement& row) -> Result<void> {
    auto member = member_from_row(row);
    if (!member) return std::unexpected(member.error());
    // Has to come before the push: the size is then the position the member is about to get, and
    // its id has not been moved away yet.
    index.emplace(member->id, members.size());
    members.push_back(std::move(*member));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  // The order by rowid keeps each list as replace_dependencies wrote it.
  auto deps = each_row(conn, "SELECT member_id, depends_on FROM team_dependencies ORDER BY rowid",
                       [&](const Statement& row) -> Result<void> {
                         auto member = col<std::string>(row, 0);
                         if (!member) return std::unexpected(member.error());
                         auto on = col<std::string>(row, 1);
                         if (!on) return std::unexpected(on.error());
                         // A row for a member that was not loaded is passed over.
                         if (auto at = index.find(*member); at != index.end()) {
                           members[at->second].depends_on.push_back(std::move(*on));
                         }
                         return {};
                       });
  if (!deps) return std::unexpected(deps.error());
  return members;
}

// Reads rows of three text columns into records built from them.
template <typename Record>
Result<void> three_texts(Connection& conn, std::string_view sql, std::vector<Record>& out) {
  // The braces fill the record by position, so its first three fields must match the order of the
  // selected columns, as worktree, name and content do for a note.
  return each_row(conn, sql, [&](const Statement& row) -> Result<void> {
    auto a = col<std::string>(row, 0);
    if (!a) return std::unexpected(a.error());
    auto b = col<std::string>(row, 1);
    if (!b) return std::unexpected(b.error());
    auto c = col<std::string>(row, 2);
    if (!c) return std::unexpected(c.error());
    out.push_back({std::move(*a), std::move(*b), std::move(*c)});
    return {};
  });
}

}  // namespace

// Makes a new generator for each call, so callers on different threads share no state.
std::string new_uuid_string() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

Result<std::vector<TeamMember>> load_members(persistence::AppDatabase& db) {
  auto conn = db.lock();
  return members_on(*conn);
}

// Keeps one lock from the first query to the last, so no other user of this AppDatabase can change
// rows in between. The map from id to position is built again here, since the one in members_on
// ends with that call.
Result<TeamSnapshot> load_snapshot(persistence::AppDatabase& db) {
  auto conn = db.lock();
  TeamSnapshot snapshot;
  auto members = members_on(*conn);
  if (!members) return std::unexpected(members.error());
  snapshot.members = std::move(*members);
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < snapshot.members.size(); ++i) index.emplace(snapshot.members[i].id, i);
  // Each member's newest message: the latest time, and of equal times the later row.
  auto last = each_row(
      *conn,
      "SELECT member_id, id, kind, body, created_at FROM (SELECT member_id, id, kind, body, created_at, "
      "row_number() OVER (PARTITION BY member_id ORDER BY created_at DESC, rowid DESC) AS newest "
      "FROM team_messages) WHERE newest = 1",
      [&](const Statement& row) -> Result<void> {
        auto member = col<std::string>(row, 0);
        if (!member) return std::unexpected(member.error());
        TeamLastMessage message;
        std::optional<TeamError> error;
        take(row, 1, message.id, error);
        take(row, 2, message.kind, error);
        take(row, 3, message.body, error);
        take(row, 4, message.created_at, error);
        if (error) return std::unexpected(*error);
        if (auto at = index.find(*member); at != index.end()) {
          snapshot.members[at->second].last_message = std::move(message);
        }
        return {};
      });
  if (!last) return std::unexpected(last.error());
  auto pairs = each_row(*conn, "SELECT a, b FROM team_pairs ORDER BY rowid", [&](const Statement& row) -> Result<void> {
    auto a = col<std::string>(row, 0);
    if (!a) return std::unexpected(a.error());
    auto b = col<std::string>(row, 1);
    if (!b) return std::unexpected(b.error());
    snapshot.pairs.push_back({std::move(*a), std::move(*b)});
    return {};
  });
  if (!pairs) return std::unexpected(pairs.error());
  // Notes and their links are sorted by name rather than by rowid, so their order does not depend
  // on when they were saved.
  if (auto notes = three_texts(*conn, "SELECT worktree, name, content FROM team_notes ORDER BY worktree, name",
                               snapshot.notes);
      !notes) {
    return std::unexpected(notes.error());
  }
  if (auto links = three_texts(
          *conn, "SELECT worktree, note, member_id FROM team_note_members ORDER BY worktree, note, member_id",
          snapshot.note_links);
      !links) {
    return std::unexpected(links.error());
  }
  return snapshot;
}

// Runs body as one change: an error from it undoes everything it wrote. The connection is already
// locked, so body should work on the one it is given and not lock the database again.
Result<void> write(persistence::AppDatabase& db, const std::function<Result<void>(Connection&)>& body) {
  // Declared before the transaction and so destroyed after it, which means that a rollback still
  // happens under the lock.
  auto conn = db.lock();
  // Immediate, so the write lock is taken before the first read: a second
  // connection's commit cannot invalidate what this transaction read.
  auto tx = conn->transaction(tarn_core::sqlite::Begin::Immediate);
  if (!tx) return fail(tx.error());
  if (auto done = body(*conn); !done) return done;  // the transaction rolls back when dropped
  // Only a commit that went through counts as success; until then nothing body did is final.
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return {};
}

// Gives body one consistent view over several queries. A deferred transaction takes no lock until
// its first statement, and one that only reads never asks for the write lock.
Result<void> read(persistence::AppDatabase& db, const std::function<Result<void>(Connection&)>& body) {
  auto conn = db.lock();
  auto tx = conn->transaction(tarn_core::sqlite::Begin::Deferred);
  if (!tx) return fail(tx.error());
  if (auto done = body(*conn); !done) return done;
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return {};
}

// Stores the row alone: depends_on has its own table and needs replace_dependencies. The values
// are bound by position and must stay in the order of the column list; harness and states that are
// not set go in as NULL.
Result<void> insert_member(Connection& conn, const TeamMember& m) {
  const std::optional<std::string> harness =
      m.harness ? std::optional<std::string>(tarn_core::agents::harness::harness_id_str(*m.harness)) : std::nullopt;
  const std::optional<std::string> dispatch =
      m.dispatch_state ? std::optional<std::string>(dispatch_state_text(*m.dispatch_state)) : std::nullopt;
  return exec(conn,
              "INSERT INTO team_members (id, worktree, kind, role, harness, bot_id, parent_id, orchestrator, task, "
              "acceptance, session_id, expanded, task_state, dispatch_state, execution_worktree, start_when_released) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
              m.id, m.worktree, std::string(m.kind == TeamMemberKind::Bot ? "bot" : "agent"), m.role, harness,
              m.bot_id, m.parent_id, m.orchestrator, m.task, m.acceptance, m.session_id, m.expanded,
              optional_text(m.task_state), dispatch, m.execution_worktree, m.start_when_released);
}

// Replaces the whole list, so an empty one just clears it. Between the delete and the last insert
// the stored list is incomplete, so call this inside write, where a failed insert also brings the
// old rows back.
Result<void> replace_dependencies(Connection& conn, const std::string& id, const std::vector<std::string>& ids) {
  if (auto done = exec(conn, "DELETE FROM team_dependencies WHERE member_id = ?1", id); !done) return done;
  for (const auto& on : ids) {
    // An id named twice breaks the primary key, and with it the whole change.
    if (auto done = exec(conn, "INSERT INTO team_dependencies (member_id, depends_on) VALUES (?1, ?2)", id, on);
        !done) {
      return done;
    }
  }
  return {};
}

// Saves only the six columns named here. Changes made in m to session, expanded, dispatch state,
// execution worktree or depends_on are not stored by this call, and an id without a row updates
// nothing.
Result<void> update_member_row(Connection& conn, const TeamMember& m) {
  return exec(conn,
              "UPDATE team_members SET role = ?2, parent_id = ?3, orchestrator = ?4, task = ?5, acceptance = ?6, "
              "task_state = ?7 WHERE id = ?1",
              m.id, m.role, m.parent_id, m.orchestrator, m.task, m.acceptance, optional_text(m.task_state));
}

}  // namespace tarn::team::team_store
