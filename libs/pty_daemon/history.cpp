/*
 * Keeps two tables in one SQLite file: hook events waiting to be collected, and sessions recorded
 * from outside. Opening creates the file, the schema and then purges old events, so the other
 * functions can rely on both tables being there. They all work on the connection inside the
 * History they are given, and turn SQLite errors into plain message strings. Events leave either
 * by being taken, which reads and deletes them in one transaction, or by ageing out at the next
 * open. The class at the end owns a History and forwards the SessionHistory interface to these
 * functions.
 */
#include "pty_daemon/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

namespace pty_daemon::history {

namespace sqlite = tarn_core::sqlite;

namespace {

// Run on every open, so each statement has IF NOT EXISTS and leaves an existing file's rows alone.
// AUTOINCREMENT never reuses a seq, even after rows are deleted, so ordering by seq is insertion
// order. The index serves the lookup and the delete by session in take_events.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS outside_sessions (id TEXT PRIMARY KEY, cwd TEXT NOT NULL, "
    "program TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events (seq INTEGER PRIMARY KEY AUTOINCREMENT, session TEXT NOT NULL, "
    "harness TEXT NOT NULL, payload TEXT NOT NULL, received_at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS events_by_session ON events (session);";

// Whole seconds since the epoch; negative before 1970 is reported as 0.
int64_t now_secs() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

// Call only with a failed result, since error() has no meaning on a good one. The returned
// std::unexpected converts to whatever expected type the caller returns, so one helper serves
// functions with different value types.
template <typename T>
std::unexpected<std::string> text_error(const sqlite::Result<T>& result) {
  return std::unexpected(result.error().message);
}

// For statements that yield no rows: success stays empty and a failure keeps only its message.
std::expected<void, std::string> check(const sqlite::Result<void>& result) {
  if (!result) return std::unexpected(result.error().message);
  return {};
}

}  // namespace

std::expected<History, std::string> open(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / "terminal-history.db";
  // Hook payloads are private: the file is created owner-only before SQLite
  // opens it (SQLite gives its journal the same mode).
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // The descriptor serves only to create the file. It is closed before SQLite opens the same file
  // because closing any descriptor of a file drops the process's POSIX locks on it, including ones
  // SQLite would hold.
  if (fd >= 0) ::close(fd);
  sqlite::OpenOptions options;
  options.busy_timeout = std::chrono::milliseconds(2000);
  options.wal = false;
  options.synchronous = "";
  auto db = sqlite::Connection::open(path, options);
  if (!db) return std::unexpected(db.error().message);
  History h{std::move(*db)};
  // The schema has to come before the purge, which deletes from the events table and would fail on
  // a new file.
  if (auto made = check(h.db.execute_batch(kSchema)); !made) return std::unexpected(made.error());
  if (auto purged = purge_events(h, now_secs()); !purged) return std::unexpected(purged.error());
  return h;
}

// The comparison is strict, so an event exactly at the lifetime stays. With now = 1,000,000 the
// cutoff is 395,200: a row received at 395,199 goes, one at 395,200 is kept.
std::expected<void, std::string> purge_events(History& h, int64_t now) {
  return check(h.db.execute("DELETE FROM events WHERE received_at < ?1", now - kEventLifetimeSecs));
}

std::expected<void, std::string> record_event(History& h, const std::string& session, const std::string& harness,
                                              const std::string& payload) {
  return check(h.db.execute("INSERT INTO events (session, harness, payload, received_at) VALUES (?1, ?2, ?3, ?4)",
                            session, harness, payload, now_secs()));
}

std::expected<std::vector<PendingEvent>, std::string> take_events(History& h, const std::string& session) {
  // The select and the delete share this transaction, so an event that another connection adds
  // between them cannot be deleted unread.
  auto transaction = h.db.transaction(sqlite::Begin::Deferred);
  if (!transaction) return text_error(transaction);
  std::vector<PendingEvent> events;
  {
    // This block ends the select handle's life before the delete and the commit run.
    auto select = h.db.cached("SELECT harness, payload FROM events WHERE session = ?1 ORDER BY seq");
    if (!select) return text_error(select);
    if (auto bound = (*select)->bind(1, session); !bound) return std::unexpected(bound.error().message);
    while (true) {
      // A step has three outcomes: an error, a row to read, or false once the rows are used up.
      auto row = (*select)->step();
      if (!row) return text_error(row);
      if (!*row) break;
      auto harness = (*select)->column<std::string>(0);
      if (!harness) return text_error(harness);
      auto payload = (*select)->column<std::string>(1);
      if (!payload) return text_error(payload);
      events.push_back({std::move(*harness), std::move(*payload)});
    }
  }
  if (auto deleted = check(h.db.execute("DELETE FROM events WHERE session = ?1", session)); !deleted) {
    return std::unexpected(deleted.error());
  }
  // The events are handed out only after the commit succeeds; otherwise the caller would get
  // events that are still stored and would be taken again.
  if (auto committed = check(transaction->commit()); !committed) return std::unexpected(committed.error());
  return events;
}

// The id is the primary key, so recording a known id replaces its row and stamps a new created_at,
// which moves the session to its new place in list_outside.
std::expected<void, std::string> record_outside(History& h, const std::string& id, const std::string& cwd,
                                                const std::string& program) {
  return check(h.db.execute(
      "INSERT OR REPLACE INTO outside_sessions (id, cwd, program, created_at) VALUES (?1, ?2, ?3, ?4)", id, cwd,
      program, now_secs()));
}

std::expected<void, std::string> forget_outside(History& h, const std::string& id) {
  return check(h.db.execute("DELETE FROM outside_sessions WHERE id = ?1", id));
}

std::expected<std::vector<OutsideSession>, std::string> list_outside(History& h) {
  // created_at holds whole seconds, so ties are common; the id makes the order of sessions from
  // the same second repeatable.
  auto select = h.db.cached("SELECT id, cwd, program FROM outside_sessions ORDER BY created_at, id");
  if (!select) return text_error(select);
  std::vector<OutsideSession> out;
  while (true) {
    auto row = (*select)->step();
    if (!row) return text_error(row);
    if (!*row) break;
    auto id = (*select)->column<std::string>(0);
    auto cwd = (*select)->column<std::string>(1);
    auto program = (*select)->column<std::string>(2);
    if (!id) return text_error(id);
    if (!cwd) return text_error(cwd);
    if (!program) return text_error(program);
    out.push_back({std::move(*id), std::move(*cwd), std::move(*program)});
  }
  return out;
}

namespace {

// The history file behind the daemon's requests.
class StoredHistory final : public SessionHistory {
 public:
  explicit StoredHistory(History history) : history_(std::move(history)) {}
  std::expected<void, std::string> record_event(const std::string& session, const std::string& harness,
                                                const std::string& payload) override {
    // The namespace must be spelled out here: inside the class the plain name finds the member,
    // which hides the free function.
    return history::record_event(history_, session, harness, payload);
  }
  std::expected<std::vector<PendingEvent>, std::string> take_events(const std::string& session) override {
    return history::take_events(history_, session);
  }
  std::expected<void, std::string> record_outside(const std::string& id, const std::string& cwd,
                                                  const std::string& program) override {
    return history::record_outside(history_, id, cwd, program);
  }
  std::expected<void, std::string> forget_outside(const std::string& id) override {
    return history::forget_outside(history_, id);
  }
  std::expected<std::vector<OutsideSession>, std::string> list_outside() override {
    return history::list_outside(history_);
  }

 private:
  History history_;
};

}  // namespace

std::unique_ptr<SessionHistory> open_store(const std::filesystem::path& folder) {
  auto opened = open(folder);
  // The error text is dropped here, so a caller that needs the reason has to use open instead.
  if (!opened) return nullptr;
  return std::make_unique<StoredHistory>(std::move(*opened));
}

}  // namespace pty_daemon::history
