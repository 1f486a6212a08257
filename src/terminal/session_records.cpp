/*
 * Keeps the rows of `terminal_sessions` and the per-terminal title followers in step with what
 * happens to a session. The free functions each run one or two SQL statements under the database
 * lock and hand failures back as values; `RecordingSink` calls them as events arrive, then passes
 * the event to `inner_`. Once a resume id is known, the sink starts a follower for that terminal,
 * which is either a folder watch on a transcript or a detached reader thread. Followers live in
 * `followers_`, guarded by `followers_mutex_`, and are dropped when the terminal exits, is lost or
 * is closed.
 */
#include "terminal/session_records.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "agents/codex_title_client.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "terminal/codex_bridge.hpp"
#include "core/thread_name.hpp"

namespace tarn::terminal {
namespace session_records {
namespace {

using persistence::AppDatabaseError;

// The arguments bind to the `?` marks in order. Success only means that the statement ran: an
// UPDATE or DELETE whose WHERE matches no row also returns success.
template <typename... Args>
Result run(persistence::AppDatabase& db, std::string_view sql, const Args&... args) {
  auto connection = db.lock();
  if (auto done = connection->execute(sql, args...); !done) {
    return std::unexpected(AppDatabaseError::from_sqlite(done.error()));
  }
  return {};
}

// `where` is pasted into the SQL text and nothing is bound, so it has to be a fixed condition and
// never carry outside data. One row that cannot be converted fails the whole call, and the rows
// read before it are discarded.
std::expected<std::vector<SessionRecord>, AppDatabaseError> select(persistence::AppDatabase& db,
                                                                   std::string_view where) {
  const std::string sql = fmt::format("SELECT {} FROM terminal_sessions WHERE {} ORDER BY started_at, id",
                                      persistence::kTerminalSessionColumns, where);
  // Held until the last row is read, because the cached statement belongs to this connection and
  // is stepped in the loop below.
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
  // A clock set before 1970 gives a negative count, which is stored as 0.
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
  // Widened to the 64-bit integer that gets bound; a missing code is stored as NULL, which stays
  // distinct from exit code 0.
  const std::optional<std::int64_t> stored = code ? std::optional<std::int64_t>(*code) : std::nullopt;
  // The `ended_at IS NULL` condition makes the first end win. If a session ends with code 0 and a
  // second call brings code 1, the second matches no row and the stored time and code stay as they
  // were.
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

Result end_ssh_record(persistence::AppDatabase& db, const std::string& id) {
  return run(db,
             "UPDATE terminal_sessions SET ended_at = COALESCE(ended_at, ?), open_at_quit = 0, "
             "input_draft = 0 WHERE id = ? AND substr(worktree_path, 1, 11) = 'tarn-ssh://'",
             now_secs(), id);
}

Result end_record(persistence::AppDatabase& db, const std::string& id) {
  return run(db,
             "UPDATE terminal_sessions SET ended_at = COALESCE(ended_at, ?), open_at_quit = 0, input_draft = 0 "
             "WHERE id = ?",
             now_secs(), id);
}

// The flag in the condition protects rows that are live or ended for good: for those nothing is
// deleted and the call still succeeds.
Result forget_restorable_record(persistence::AppDatabase& db, const std::string& id) {
  return run(db, "DELETE FROM terminal_sessions WHERE id = ? AND open_at_quit = 1", id);
}

// The start time, harness, resume id and saved title are left alone, so the restored session keeps
// its place in the order by `started_at` and its conversation can still be found.
Result reset_for_restore(persistence::AppDatabase& db, const std::string& id) {
  return run(db,
             "UPDATE terminal_sessions SET ended_at = NULL, exit_code = NULL, open_at_quit = 0, input_draft = 0, "
             "agent_status = NULL WHERE id = ?",
             id);
}

Result set_resume_id(persistence::AppDatabase& db, const std::string& id, const std::string& resume_id) {
  return run(db, "UPDATE terminal_sessions SET resume_id = ? WHERE id = ?", resume_id, id);
}

Result set_harness(persistence::AppDatabase& db, const std::string& id, std::string_view harness) {
  return run(db, "UPDATE terminal_sessions SET harness = ? WHERE id = ?", harness, id);
}

Result set_agent_status(persistence::AppDatabase& db, const std::string& id, std::optional<AgentStatus> status) {
  std::optional<std::string> text;
  if (status) {
    const tarn_core::json::Value value = tarn_core::json::to_value(*status);
    // The status is stored as the bare text of its JSON string, without quotes, which is the form
    // `saved_agent_status` parses again. With no status, `text` stays empty and the column becomes
    // NULL.
    if (const std::string* name = value.as_string()) text = *name;
  }
  return run(db, "UPDATE terminal_sessions SET agent_status = ? WHERE id = ?", text, id);
}

Result mark_lost(persistence::AppDatabase& db, const std::string& id, std::optional<std::int32_t> code) {
  // The flag has to be set first, because `mark_open_at_quit` only touches rows without an end.
  // After `mark_ended` it would match nothing, and `load_restorable_records` would no longer find
  // the row. If setting the flag fails, the row is not ended either.
  if (auto marked = mark_open_at_quit(db, id); !marked) return marked;
  return mark_ended(db, id, code);
}

std::optional<AgentStatus> saved_agent_status(const SessionRecord& record) {
  if (!record.agent_status) return std::nullopt;
  auto status = tarn_core::json::from_value<AgentStatus>(tarn_core::json::Value(*record.agent_status));
  return status ? std::optional<AgentStatus>(*status) : std::nullopt;
}

std::expected<std::vector<SessionRecord>, AppDatabaseError> list_open_records(persistence::AppDatabase& db) {
  return select(db, "ended_at IS NULL");
}

// The end time plays no part here, so a row that `mark_lost` has both flagged and ended is
// included. An SSH row qualifies without a harness or resume id; a local one needs both.
std::expected<std::vector<SessionRecord>, AppDatabaseError> load_restorable_records(persistence::AppDatabase& db) {
  return select(db,
                "open_at_quit = 1 AND (substr(worktree_path, 1, 11) = 'tarn-ssh://' OR "
                "(harness IS NOT NULL AND resume_id IS NOT NULL))");
}

std::expected<std::vector<std::string>, AppDatabaseError> ssh_worktrees_with_team_sessions(persistence::AppDatabase& db) {
  auto connection = db.lock();
  auto statement = connection->cached(
      "SELECT DISTINCT worktree FROM team_members WHERE session_id IS NOT NULL AND worktree LIKE 'tarn-ssh:%' "
      "ORDER BY worktree");
  if (!statement) return std::unexpected(AppDatabaseError::from_sqlite(statement.error()));
  std::vector<std::string> worktrees;
  while (true) {
    auto row = (*statement)->step();
    if (!row) return std::unexpected(AppDatabaseError::from_sqlite(row.error()));
    if (!*row) break;
    auto worktree = (*statement)->column<std::string>(0);
    if (!worktree) return std::unexpected(AppDatabaseError::from_sqlite(worktree.error()));
    worktrees.push_back(std::move(*worktree));
  }
  return worktrees;
}

// The outer value tells a database error from an answer, the inner one a missing row from a found
// one. A row whose title is NULL is still found and has an empty `agent_title`.
std::expected<std::optional<ListedRow>, AppDatabaseError> listed_row(persistence::AppDatabase& db,
                                                                     const std::string& id) {
  auto connection = db.lock();
  auto statement = connection->cached("SELECT rowid, agent_title FROM terminal_sessions WHERE id = ?1");
  if (!statement) return std::unexpected(AppDatabaseError::from_sqlite(statement.error()));
  if (auto bound = (*statement)->bind(1, id); !bound) return std::unexpected(AppDatabaseError::from_sqlite(bound.error()));
  auto row = (*statement)->step();
  if (!row) return std::unexpected(AppDatabaseError::from_sqlite(row.error()));
  if (!*row) return std::optional<ListedRow>();
  auto position = (*statement)->column<std::int64_t>(0);
  if (!position) return std::unexpected(AppDatabaseError::from_sqlite(position.error()));
  auto title = (*statement)->column<std::optional<std::string>>(1);
  if (!title) return std::unexpected(AppDatabaseError::from_sqlite(title.error()));
  return std::optional<ListedRow>(ListedRow{*position, std::move(*title)});
}

std::optional<std::filesystem::path> codex_endpoint_path(const std::filesystem::path& codex_folder,
                                                         const std::string& id) {
  return codex_bridge::endpoint_path(codex_folder, id);
}

namespace {

// The watch callback holds its own reference to `state`, not to the follower, so the follower can
// be destroyed while the state is still in use and no ownership cycle arises.
struct ClaudeFollower final : TitleFollower {
  std::shared_ptr<agents::TitleWatcher> state;
  std::unique_ptr<agents::FolderWatch> watch;  // released first: no event runs once it is gone
  ~ClaudeFollower() override { watch.reset(); }
};

// Shares its channel with the detached reader thread. Nothing joins that thread, so destroying the
// follower does not wait for it to finish.
struct CodexFollower final : TitleFollower {
  explicit CodexFollower(std::shared_ptr<agents::StopChannel> channel) : sender(std::move(channel)) {}
  agents::StopSender sender;
};

// The id becomes part of a file name, so separators and dots are refused: a 36-character UUID
// passes, while "../x" and an empty id do not. The explicit ranges keep the answer independent of
// the locale.
bool safe_resume_id(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::optional<std::filesystem::path> claude_config_folder() {
  if (const char* config = std::getenv("CLAUDE_CONFIG_DIR")) return std::filesystem::path(config);
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".claude";
  return std::nullopt;
}

// A null follower means there is no config folder to look in, which is not an error. A transcript
// that does not exist yet is fine too, as the watch is started either way and can pick it up
// later.
std::expected<std::unique_ptr<TitleFollower>, std::string> follow_claude(const std::string& resume_id,
                                                                         agents::AgentTitleContext context) {
  const auto config = claude_config_folder();
  if (!config) return nullptr;
  const std::filesystem::path folder = *config / "projects";
  const std::string file_name = resume_id + ".jsonl";
  std::optional<std::filesystem::path> transcript;
  std::error_code ec;
  // Transcripts sit one level down, as projects/<subfolder>/<resume id>.jsonl, and the first match
  // ends the search. Errors go to `ec` instead of being thrown, so an unreadable folder just ends
  // the loop with no transcript.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code exists_error;
    if (std::filesystem::exists(it->path() / file_name, exists_error)) {
      transcript = it->path() / file_name;
      break;
    }
  }
  auto follower = std::make_unique<ClaudeFollower>();
  follower->state = std::make_shared<agents::TitleWatcher>();
  follower->state->context = std::move(context);
  auto watch = agents::FolderWatch::start(
      folder, [state = follower->state, file_name](const agents::FolderWatchResult& result) {
        agents::on_title_file_event(*state, file_name, result);
      });
  if (!watch) return std::unexpected(watch.error());
  follower->watch = std::move(*watch);
  if (transcript) {
    // The watch is already running, so an event may reach the same state during this first read;
    // the mutex keeps the two apart. Starting the watch before reading means that a change made
    // during the read still raises an event.
    std::lock_guard lock(follower->state->mutex);
    agents::refresh_title(*follower->state, *transcript);
  }
  return follower;
}

std::expected<std::unique_ptr<TitleFollower>, std::string> follow_codex(const std::filesystem::path& endpoint,
                                                                        const std::string& resume_id,
                                                                        agents::AgentTitleContext context) {
  // One reference goes into the thread and the other into the returned follower, so the channel
  // lives until both have let go of it.
  auto channel = std::make_shared<agents::StopChannel>();
  try {
    std::thread reader([endpoint, resume_id, channel, context = std::move(context)] {
      agents::watch_codex_title(endpoint, resume_id, channel, context);
    });
    // Must come before `detach`, after which the thread object no longer has a valid native
    // handle.
    tarn_core::name_thread(reader.native_handle(), "codex-title-reader");
    reader.detach();
  } catch (const std::system_error& e) {
    // The thread constructor throws when the system cannot start a thread; this turns it into the
    // error value that `follow_title` logs.
    return std::unexpected(std::string(e.what()));
  }
  return std::make_unique<CodexFollower>(std::move(channel));
}

}  // namespace

std::expected<std::unique_ptr<TitleFollower>, std::string> start_title_follower(
    HarnessId harness, const std::string& resume_id, const std::optional<std::filesystem::path>& codex_endpoint,
    agents::AgentTitleContext context) {
  // A refused id gives a null follower rather than an error, so the caller logs nothing and the
  // terminal simply has no title follower.
  if (!safe_resume_id(resume_id)) return nullptr;
  switch (harness) {
    case HarnessId::Claude: return follow_claude(resume_id, std::move(context));
    case HarnessId::Codex:
      if (!codex_endpoint) return nullptr;
      return follow_codex(*codex_endpoint, resume_id, std::move(context));
    case HarnessId::Opencode:
    case HarnessId::Omp: break;
  }
  return nullptr;
}

}  // namespace session_records

// Runs in a fixed order: store the id, stop the old follower, start the new one, then put it in
// the map. Stopping first keeps an old follower from staying registered for the previous
// conversation. The follower is started without holding `followers_mutex_`, so folder scans and
// thread starts do not block other terminals.
void RecordingSink::follow_title(const std::string& id, HarnessId harness, const std::string& resume_id) {
  (void)session_records::set_resume_id(*db_, id, resume_id);
  stop_title_follower(id);
  // Followers get `inner_` and not this sink, so what they report does not pass through
  // `RecordingSink` again.
  agents::AgentTitleContext context{id, resume_id, db_, inner_};
  std::optional<std::filesystem::path> endpoint;
  if (codex_folder_) endpoint = session_records::codex_endpoint_path(*codex_folder_, id);
  auto follower = session_records::start_title_follower(harness, resume_id, endpoint, std::move(context));
  if (!follower) {
    tarn_core::log::error("tarn_ide_lib::terminal::session_records", "could not follow the agent title of {}: {}", id,
                          follower.error());
  }
  // Declared outside the locked block so that a displaced follower is destroyed after the mutex is
  // released; its destructor tears down a watch or signals a thread, which should not happen under
  // the lock.
  std::unique_ptr<session_records::TitleFollower> replaced;
  {
    std::lock_guard lock(followers_mutex_);
    // Indexing creates an empty entry when there is none. The branch for an error or a null
    // follower therefore erases it again, so the map never keeps a null follower.
    auto& slot = followers_[id];
    if (follower && *follower) {
      replaced = std::exchange(slot, std::move(*follower));
    } else {
      replaced = std::move(slot);
      followers_.erase(id);
    }
  }
}

// Does nothing for an id without a follower, so the end events can call it freely, even one after
// another. As in `follow_title`, the follower is destroyed once the lock is released.
void RecordingSink::stop_title_follower(const std::string& id) {
  std::unique_ptr<session_records::TitleFollower> removed;
  {
    std::lock_guard lock(followers_mutex_);
    if (auto found = followers_.find(id); found != followers_.end()) {
      removed = std::move(found->second);
      followers_.erase(found);
    }
  }
}

void RecordingSink::on_output(const std::string& id, std::uint32_t seq, std::string_view bytes) {
  inner_->on_output(id, seq, bytes);
}

// The row is updated and the follower dropped before `inner_` hears of the exit, so a receiver
// that reads the table on this event finds the row already ended, provided the write succeeded.
void RecordingSink::on_exited(const std::string& id, std::optional<std::int32_t> code) {
  (void)session_records::mark_ended(*db_, id, code);
  stop_title_follower(id);
  inner_->on_exited(id, code);
}

void RecordingSink::on_lost(const std::string& id, std::optional<std::int32_t> code) {
  (void)session_records::mark_lost(*db_, id, code);
  stop_title_follower(id);
  inner_->on_lost(id, code);
}

void RecordingSink::on_agent_status(const std::string& id, std::optional<HarnessId> harness,
                                    std::optional<AgentStatus> status) {
  // A missing harness leaves the stored one in place, whereas a missing status clears the stored
  // status.
  if (harness) (void)session_records::set_harness(*db_, id, tarn_core::agents::harness::harness_id_str(*harness));
  (void)session_records::set_agent_status(*db_, id, status);
  inner_->on_agent_status(id, harness, status);
}

void RecordingSink::on_resume_id(const std::string& id, HarnessId harness, const std::string& resume_id) {
  follow_title(id, harness, resume_id);
  inner_->on_resume_id(id, harness, resume_id);
}

// Adds no row. The updates made by the other events have an effect only if `insert_record` has put
// the row there.
void RecordingSink::on_created(const TerminalInfo& info) { inner_->on_created(info); }

// Only the follower is dropped; the row keeps its end time and open-at-quit flag as they are.
void RecordingSink::on_closed(const std::string& id) {
  stop_title_follower(id);
  inner_->on_closed(id);
}

void RecordingSink::on_title(const std::string& id, const std::string& title) { inner_->on_title(id, title); }

void RecordingSink::on_output_dropped(const std::string& id, std::optional<std::uint64_t> bytes) {
  inner_->on_output_dropped(id, bytes);
}

// Passes on the answer of `inner_`, as the base class default would report true at once and the
// source would never be paced.
bool RecordingSink::await_page(const std::string& id, std::chrono::milliseconds most) {
  return inner_->await_page(id, most);
}

}  // namespace tarn::terminal
