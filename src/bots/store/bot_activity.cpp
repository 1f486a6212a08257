/*
 * Keeps a log of bot runs and their tool steps in a SQLite file, one JSON body per run.
 * record_activity_run inserts a run and returns a handle holding its open connection;
 * CurrentRunScope makes that handle current for the thread, and the step functions then change the
 * run through it. Every write takes the next number of a shared clock, which lets read_activity
 * return just what changed since a revision. Rows also carry the token of the process that wrote
 * them, and update_run refuses rows of another one. Write failures are logged and do not reach the
 * caller as errors.
 */
#include "bots/store/bot_activity.hpp"

#include "core/log.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

namespace tarn::bots::bot_activity {
namespace {

namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;

constexpr std::string_view kActivityFile = "activity.sqlite3";

// Runs at each open, so every statement can be repeated. The clock row starts at the highest
// stored sequence, or 0 with no runs, and OR IGNORE leaves an existing clock as it is.
constexpr std::string_view kActivitySchema =
    "CREATE TABLE IF NOT EXISTS activity_runs (id TEXT PRIMARY KEY, reply TEXT NOT NULL, owner TEXT NOT NULL,"
    " sequence INTEGER NOT NULL, body TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS activity_by_reply ON activity_runs(reply, sequence);"
    "CREATE INDEX IF NOT EXISTS activity_by_sequence ON activity_runs(sequence);"
    "CREATE TABLE IF NOT EXISTS activity_clock (slot INTEGER PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO activity_clock VALUES (1, (SELECT COALESCE(MAX(sequence), 0) FROM activity_runs));";

// Each thread has its own current run, so a step started on a thread without a CurrentRunScope is
// not recorded.
thread_local std::optional<ActivityHandle> current_run;

std::string sqlite_text(const sqlite::Error& error) { return error.message; }

// Milliseconds since the epoch with a fraction. Whole seconds and the remaining nanoseconds are
// converted apart: 1 s and 500,000,000 ns give (1 + 0.5) * 1000 = 1500. A clock set before 1970
// gives 0.
double now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// Opens (and first creates, owner-only) the file, then runs the schema batch.
std::expected<sqlite::Connection, std::string> open_activity(const fs::path& folder) {
  const fs::path file = folder / kActivityFile;
  // Creates the file with mode 0600 before SQLite opens it, as SQLite would otherwise choose the
  // mode itself. A file that already exists keeps its mode.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(file.string() + ": " + std::error_code(errno, std::system_category()).message());
  ::close(fd);
  sqlite::OpenOptions options;  // read-write, create, URI, no mutex
  options.wal = false;
  options.synchronous = "";
  // Each recorded run has its own connection to the same file, so a writer may find it locked; it
  // waits up to two seconds before failing.
  options.busy_timeout = std::chrono::seconds(2);
  auto db = sqlite::Connection::open(file, options);
  if (!db) return std::unexpected(sqlite_text(db.error()));
  if (auto made = db->execute_batch(kActivitySchema); !made) return std::unexpected(sqlite_text(made.error()));
  return std::move(*db);
}

// Call it inside the transaction that stores the number, so a rollback takes the step back as
// well. With the clock at 7 the row gets 8. Numbers start at 1, which leaves 0 to mean "before
// every run".
std::expected<std::uint32_t, std::string> next_sequence(sqlite::Connection& db) {
  auto value = db.query_one<std::uint32_t>("UPDATE activity_clock SET value = value + 1 WHERE slot = 1 RETURNING value");
  if (!value) return std::unexpected(sqlite_text(value.error()));
  if (!*value) return std::unexpected(std::string("the activity clock is missing"));
  return **value;
}

// Reads the run under the owner guard, changes it and writes it back, all in
// one immediate transaction on the run's connection.
template <typename Change>
bool update_run(const ActivityHandle& handle, Change change) {
  // Filled under the lock but logged after it is released. The notifier also runs outside the
  // lock, so it may read or update activity itself without waiting on this mutex.
  std::string failure;
  {
    std::lock_guard lock(handle.connection->mutex);
    sqlite::Connection& db = handle.connection->db;
    const auto attempt = [&]() -> std::expected<void, std::string> {
      // Immediate takes the write lock before the body is read. With a later lock, another
      // connection could write between the read and the update, and its change would be
      // overwritten.
      auto txn = db.transaction(sqlite::Begin::Immediate);
      if (!txn) return std::unexpected(sqlite_text(txn.error()));
      auto body = db.query_one<std::string>("SELECT body FROM activity_runs WHERE id = ?1 AND owner = ?2",
                                            handle.run_id, instance_owner_token());
      if (!body) return std::unexpected(sqlite_text(body.error()));
      // Reached when the row belongs to another process's token, and also when the row was pruned.
      if (!*body) return std::unexpected("run " + handle.run_id + " is no longer this process's to change");
      auto run = tarn_core::json::from_json<ActivityRun>(**body);
      if (!run) return std::unexpected(run.error().message);
      change(*run);
      // A fresh number on every change moves the run past the revision readers hold, so they see
      // it again. It also makes the run count as recent when old ones are pruned.
      auto sequence = next_sequence(db);
      if (!sequence) return std::unexpected(sequence.error());
      if (auto put = db.execute("UPDATE activity_runs SET body = ?1, sequence = ?2 WHERE id = ?3",
                                tarn_core::json::to_json(*run), *sequence, handle.run_id);
          !put) {
        return std::unexpected(sqlite_text(put.error()));
      }
      if (auto done = txn->commit(); !done) return std::unexpected(sqlite_text(done.error()));
      return {};
    };
    if (auto done = attempt(); !done) {
      // The connection stays in use for the run's later steps, so a failed attempt must not leave
      // a transaction open on it.
      db.rollback_if_open();
      failure = done.error();
    }
  }
  if (!failure.empty()) {
    tarn_core::log::warn("bots", "could not update bot activity: {}", failure);
    return false;
  }
  // Reached only after the commit, so a reader woken by this call finds the change.
  if (handle.notifier) handle.notifier(handle.conversation);
  return true;
}

// Touches only steps still running; those that finished or failed keep their result.
void mark_interrupted(ActivityRun& run) {
  for (ActivityStep& step : run.steps) {
    if (step.state == ActivityOutcome::Running) step.state = ActivityOutcome::Interrupted;
  }
}

}  // namespace

// Made once, on first use, and kept for the life of the process. After a restart the token
// differs, so rows left by the earlier process no longer match.
const std::string& instance_owner_token() {
  static const std::string token = boost::uuids::to_string(boost::uuids::random_generator()());
  return token;
}

// Names must match exactly, including case: "Grep" is a Search, while "grep" falls through to
// Tool, as does any name not listed.
ActivityKind step_kind_for_tool(std::string_view tool) {
  static const std::pair<ActivityKind, std::set<std::string_view>> kinds[] = {
      {ActivityKind::Read,
       {"Read", "WebFetch", "tarn_note_read", "tarn_team_read", "tarn_worker_read", "tarn_mcp_catalog"}},
      {ActivityKind::Search, {"Glob", "Grep", "WebSearch"}},
      {ActivityKind::Edit, {"Edit", "Write", "MultiEdit", "tarn_note_edit", "tarn_note_write"}},
      {ActivityKind::Command, {"Bash", "Shell", "tarn_run", "tarn_command_run"}},
      {ActivityKind::Worker,
       {"tarn_ask", "tarn_assign", "tarn_member_add", "tarn_member_ask", "tarn_worker_start", "tarn_worker_replace"}},
      {ActivityKind::Review, {"tarn_check", "tarn_report", "tarn_worker_land", "tarn_request_access"}},
  };
  for (const auto& [kind, names] : kinds) {
    if (names.contains(tool)) return kind;
  }
  return ActivityKind::Tool;
}

std::optional<ActivityHandle> record_activity_run(const fs::path& folder, std::string conversation,
                                                  std::string_view author, std::string_view reply_id, bool suppress,
                                                  Notifier notifier) {
  // Returns before the file is opened, so a suppressed run leaves no trace on disk.
  if (suppress) return std::nullopt;
  ActivityRun run;
  run.id = boost::uuids::to_string(boost::uuids::random_generator()());
  run.reply_id = std::string(reply_id);
  run.author = std::string(author);
  run.started_at_ms = now_ms();
  auto db = open_activity(folder);
  if (!db) {
    tarn_core::log::warn("bots", "could not record bot activity: {}", db.error());
    return std::nullopt;
  }
  const auto insert = [&]() -> std::expected<void, std::string> {
    auto txn = db->transaction(sqlite::Begin::Immediate);
    if (!txn) return std::unexpected(sqlite_text(txn.error()));
    auto sequence = next_sequence(*db);
    if (!sequence) return std::unexpected(sequence.error());
    if (auto put = db->execute("INSERT INTO activity_runs(id, reply, owner, sequence, body) VALUES (?1, ?2, ?3, ?4, ?5)",
                               run.id, run.reply_id, instance_owner_token(), *sequence, tarn_core::json::to_json(run));
        !put) {
      return std::unexpected(sqlite_text(put.error()));
    }
    // Keeps the kMaxRuns highest sequences. The row just inserted holds the highest of all, and
    // pruning in the same transaction means the table is never seen above the limit.
    if (auto pruned = db->execute("DELETE FROM activity_runs WHERE id NOT IN"
                                  " (SELECT id FROM activity_runs ORDER BY sequence DESC LIMIT ?1)",
                                  static_cast<std::int64_t>(kMaxRuns));
        !pruned) {
      return std::unexpected(sqlite_text(pruned.error()));
    }
    if (auto done = txn->commit(); !done) return std::unexpected(sqlite_text(done.error()));
    return {};
  };
  if (auto done = insert(); !done) {
    db->rollback_if_open();
    tarn_core::log::warn("bots", "could not record bot activity: {}", done.error());
    return std::nullopt;
  }
  // Shared ownership keeps the connection and its mutex alive while any copy of the handle exists.
  auto connection = std::make_shared<RunConnection>();
  connection->db = std::move(*db);
  ActivityHandle handle{std::move(conversation), run.id, std::move(connection), std::move(notifier)};
  if (handle.notifier) handle.notifier(handle.conversation);
  return handle;
}

std::optional<std::uint16_t> start_activity_step(std::string_view tool_name) {
  if (!current_run) return std::nullopt;
  std::optional<std::uint16_t> id;
  const ActivityKind kind = step_kind_for_tool(tool_name);
  const bool written = update_run(*current_run, [&](ActivityRun& run) {
    id.reset();
    if (run.steps.size() < kMaxSteps) {
      // The id is the step's position in the list: after three steps, 0 to 2, the next one gets 3.
      // finish_activity_step depends on this, so steps must not be removed or reordered.
      id = static_cast<std::uint16_t>(run.steps.size());
      run.steps.push_back(ActivityStep{*id, kind, ActivityOutcome::Running});
    } else if (run.omitted < UINT16_MAX) {
      ++run.omitted;
    }
  });
  // The id may be set although the commit failed, so it is handed out only once the step is really
  // stored.
  return written ? id : std::nullopt;
}

// Does nothing for a step that got no id, so callers can pass on the result of start_activity_step
// unchecked. The same run must still be current, since the number is only an index into that run's
// steps.
void finish_activity_step(std::optional<std::uint16_t> step, bool succeeded) {
  if (!step || !current_run) return;
  update_run(*current_run, [&](ActivityRun& run) {
    if (*step < run.steps.size()) run.steps[*step].state = succeeded ? ActivityOutcome::Finished : ActivityOutcome::Failed;
  });
}

// Whatever the outcome, even a successful one, steps still running are stored as interrupted, so a
// closed run has no step left open.
void finish_activity_run(const ActivityHandle& handle, ActivityOutcome outcome) {
  update_run(handle, [&](ActivityRun& run) {
    run.state = outcome;
    run.finished_at_ms = now_ms();
    mark_interrupted(run);
  });
}

std::expected<ActivitySnapshot, StoreError> read_activity(const fs::path& folder, std::optional<std::uint32_t> revision,
                                                          const std::vector<std::string>& reply_ids) {
  const fs::path file = folder / kActivityFile;
  std::error_code ec;
  // Checked first because open_activity would create the file; a folder without activity gives an
  // empty snapshot instead.
  const bool present = fs::exists(file, ec);
  if (ec) return std::unexpected(store_folder_error(file.string() + ": " + ec.message()));
  if (!present) return ActivitySnapshot{};
  auto db = open_activity(folder);
  if (!db) return std::unexpected(store_folder_error(db.error()));
  // One transaction makes the clock and both queries see the same state. Otherwise a run written
  // between them could carry a number that does not fit the returned revision.
  auto txn = db->transaction(sqlite::Begin::Deferred);  // read only; dropped, it rolls back
  if (!txn) return std::unexpected(store_folder_error(sqlite_text(txn.error())));
  auto clock = db->query_one<std::uint32_t>("SELECT value FROM activity_clock WHERE slot = 1");
  if (!clock) return std::unexpected(store_folder_error(sqlite_text(clock.error())));

  ActivitySnapshot snapshot;
  snapshot.revision = clock->value_or(0);
  std::set<std::string, std::less<>> replies_taken;
  std::set<std::string, std::less<>> runs_taken;
  // Takes the rows of one statement: each reply once, its newest run first.
  const auto collect = [&](sqlite::Statement& rows) -> std::expected<void, StoreError> {
    while (true) {
      auto row = rows.step();
      if (!row) return std::unexpected(store_folder_error(sqlite_text(row.error())));
      if (!*row) return {};
      auto owner = rows.column<std::string>(0);
      auto body = rows.column<std::string>(1);
      auto reply = rows.column<std::string>(2);
      if (!owner || !body || !reply) {
        return std::unexpected(store_folder_error(sqlite_text(!owner ? owner.error() : !body ? body.error() : reply.error())));
      }
      // Rows arrive newest first, so a repeated reply is an older run of it. The set is shared by
      // both queries, which also keeps a reply named by the caller from being added twice.
      if (!replies_taken.insert(*reply).second) continue;
      // An empty body marks a reply whose activity was removed; it is reported by id, with no run
      // to parse.
      if (body->empty()) {
        snapshot.removed_replies.push_back(std::move(*reply));
        continue;
      }
      auto run = tarn_core::json::from_json<ActivityRun>(*body);
      if (!run) return std::unexpected(store_folder_error(run.error().message));
      if (!runs_taken.insert(run->id).second) continue;
      // A run another process instance left running will never finish.
      if (run->state == ActivityOutcome::Running && *owner != instance_owner_token()) {
        // Changes only the returned copy; the stored row keeps its state and its owner.
        run->state = ActivityOutcome::Interrupted;
        mark_interrupted(*run);
      }
      snapshot.runs.push_back(std::move(*run));
    }
  };
  // Returns runs changed after the caller's revision: with 40 and a clock at 43, at most those
  // numbered 41 to 43. No revision counts as 0 and so matches every run, up to the limit.
  auto changed = db->prepare(
      "SELECT owner, body, reply FROM activity_runs WHERE sequence > ?1 ORDER BY sequence DESC LIMIT ?2");
  if (!changed) return std::unexpected(store_folder_error(sqlite_text(changed.error())));
  if (auto bound = changed->bind_all(static_cast<std::int64_t>(revision.value_or(0)),
                                     static_cast<std::int64_t>(kChangedRunsPerRead));
      !bound) {
    return std::unexpected(store_folder_error(sqlite_text(bound.error())));
  }
  if (auto taken = collect(*changed); !taken) return std::unexpected(taken.error());
  // Looks up the named replies whatever their sequence, so a caller gets runs older than its
  // revision too. Names past kRepliesPerRead are ignored.
  auto newest = db->prepare("SELECT owner, body, reply FROM activity_runs WHERE reply = ?1 ORDER BY sequence DESC LIMIT 1");
  if (!newest) return std::unexpected(store_folder_error(sqlite_text(newest.error())));
  for (std::size_t i = 0; i < reply_ids.size() && i < kRepliesPerRead; ++i) {
    // A statement that has been stepped must be reset before SQLite accepts a new binding.
    newest->reset();
    if (auto bound = newest->bind(1, reply_ids[i]); !bound) return std::unexpected(store_folder_error(sqlite_text(bound.error())));
    if (auto taken = collect(*newest); !taken) return std::unexpected(taken.error());
  }
  return snapshot;
}

// Covers the ways out of a scope that never called finish, such as an early return or an
// exception.
ActivityGuard::~ActivityGuard() { finish(ActivityOutcome::Interrupted); }

void ActivityGuard::finish(ActivityOutcome outcome) {
  if (!handle_) return;
  finish_activity_run(*handle_, outcome);
  // Dropping the handle makes the first outcome final: a second finish, or the destructor after
  // it, does nothing.
  handle_.reset();
}

// Saves the run that was current, so scopes can nest. An empty handle turns step recording off
// until the scope ends.
CurrentRunScope::CurrentRunScope(std::optional<ActivityHandle> handle) : previous_(std::move(current_run)) {
  current_run = std::move(handle);
}

// Restores the saved run. Scopes must end in reverse order and on the thread that made them,
// because current_run belongs to that thread.
CurrentRunScope::~CurrentRunScope() { current_run = std::move(previous_); }

}  // namespace tarn::bots::bot_activity
