#include "terminal/session_records.hpp"

#include <chrono>

#include <fmt/format.h>

namespace tarn::terminal {
namespace session_records {
namespace {

using persistence::AppDatabaseError;

template <typename... Args>
Result run(persistence::AppDatabase& db, std::string_view sql, const Args&... args) {
  auto connection = db.lock();
  if (auto done = connection->execute(sql, args...); !done) {
    return std::unexpected(AppDatabaseError::from_sqlite(done.error()));
  }
  return {};
}

std::expected<std::vector<SessionRecord>, AppDatabaseError> select(persistence::AppDatabase& db,
                                                                   std::string_view where) {
  const std::string sql = fmt::format("SELECT {} FROM terminal_sessions WHERE {} ORDER BY started_at, id",
                                      persistence::kTerminalSessionColumns, where);
  auto connection = db.lock();
  auto statement = connection->cached(sql);
  if (!statement) return std::unexpected(AppDatabaseError::from_sqlite(statement.error()));
  std::vector<SessionRecord> rows;
  while (true) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(AppDatabaseError::from_sqlite(row.error()));
    if (!*row) break;
    auto record = persistence::terminal_session_from_row(**statement);
    if (!record) return std::unexpected(record.error());
    rows.push_back(std::move(*record));
  }
  return rows;
}

}  // namespace

std::int64_t now_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result insert_record(persistence::AppDatabase& db, const SessionRecord& r) {
  return run(db,
             "INSERT INTO terminal_sessions (id, worktree_path, harness, command, shell, resume_id, started_at, "
             "open_at_quit, agent_title) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             r.id, r.worktree_path, r.harness, r.command, r.shell, r.resume_id, r.started_at, r.open_at_quit,
             r.agent_title);
}

Result mark_ended(persistence::AppDatabase& db, const std::string& id, std::optional<std::int32_t> code) {
  const std::optional<std::int64_t> stored = code ? std::optional<std::int64_t>(*code) : std::nullopt;
  return run(db,
             "UPDATE terminal_sessions SET ended_at = ?, exit_code = ?, input_draft = 0 "
             "WHERE id = ? AND ended_at IS NULL",
             now_secs(), stored, id);
}

Result mark_open_at_quit(persistence::AppDatabase& db, const std::string& id) {
  return run(db, "UPDATE terminal_sessions SET open_at_quit = 1 WHERE id = ? AND ended_at IS NULL", id);
}

Result clear_open_at_quit(persistence::AppDatabase& db, const std::string& id) {
  return run(db, "UPDATE terminal_sessions SET open_at_quit = 0 WHERE id = ? AND ended_at IS NULL", id);
}

Result forget_restorable_record(persistence::AppDatabase& db, const std::string& id) {
  return run(db, "DELETE FROM terminal_sessions WHERE id = ? AND open_at_quit = 1", id);
}

Result reset_for_restore(persistence::AppDatabase& db, const std::string& id) {
  return run(db,
             "UPDATE terminal_sessions SET ended_at = NULL, exit_code = NULL, open_at_quit = 0, input_draft = 0 "
             "WHERE id = ?",
             id);
}

Result set_resume_id(persistence::AppDatabase& db, const std::string& id, const std::string& resume_id) {
  return run(db, "UPDATE terminal_sessions SET resume_id = ? WHERE id = ?", resume_id, id);
}

Result set_harness(persistence::AppDatabase& db, const std::string& id, std::string_view harness) {
  return run(db, "UPDATE terminal_sessions SET harness = ? WHERE id = ?", harness, id);
}

Result mark_lost(persistence::AppDatabase& db, const std::string& id, std::optional<std::int32_t> code) {
  if (auto marked = mark_open_at_quit(db, id); !marked) return marked;
  return mark_ended(db, id, code);
}

std::expected<std::vector<SessionRecord>, AppDatabaseError> list_open_records(persistence::AppDatabase& db) {
  return select(db, "ended_at IS NULL");
}

std::expected<std::vector<SessionRecord>, AppDatabaseError> load_restorable_records(persistence::AppDatabase& db) {
  return select(db,
                "open_at_quit = 1 AND (substr(worktree_path, 1, 11) = 'tarn-ssh://' OR "
                "(harness IS NOT NULL AND resume_id IS NOT NULL))");
}

}  // namespace session_records

void RecordingSink::on_output(const std::string& id, std::uint32_t seq, std::string_view bytes) {
  inner_->on_output(id, seq, bytes);
}

void RecordingSink::on_exited(const std::string& id, std::optional<std::int32_t> code) {
  (void)session_records::mark_ended(*db_, id, code);
  inner_->on_exited(id, code);
}

void RecordingSink::on_lost(const std::string& id, std::optional<std::int32_t> code) {
  (void)session_records::mark_lost(*db_, id, code);
  inner_->on_lost(id, code);
}

void RecordingSink::on_agent_status(const std::string& id, std::optional<HarnessId> harness,
                                    std::optional<AgentStatus> status) {
  if (harness) (void)session_records::set_harness(*db_, id, harness_name(*harness));
  inner_->on_agent_status(id, harness, status);
}

void RecordingSink::on_resume_id(const std::string& id, HarnessId harness, const std::string& resume_id) {
  // Following the agent's title joins here with the title readers.
  (void)session_records::set_resume_id(*db_, id, resume_id);
  inner_->on_resume_id(id, harness, resume_id);
}

void RecordingSink::on_created(const TerminalInfo& info) { inner_->on_created(info); }

void RecordingSink::on_closed(const std::string& id) { inner_->on_closed(id); }

void RecordingSink::on_title(const std::string& id, const std::string& title) { inner_->on_title(id, title); }

}  // namespace tarn::terminal
