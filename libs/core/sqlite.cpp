/*
 * Wraps SQLite handles in owning types and turns result codes into Error values. A Connection
 * lends prepared statements out of its cache; a CachedStatement brings its statement back when
 * destroyed, and a Transaction rolls back in the same way unless committed. Both keep a plain
 * pointer to their Connection, so it must neither move nor end before them. GuardedConnection adds
 * the mutex needed to share one connection between threads.
 */
#include "core/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "core/log.hpp"

namespace tarn_core::sqlite {
namespace {

// Statements kept per connection; beyond this a returned statement is dropped.
constexpr std::size_t kCacheLimit = 64;

// `code` counts only without a handle; otherwise the connection's latest error is read, so call
// this before any other SQLite call on that connection replaces it.
Error error_of(sqlite3* db, int code) {
  if (db == nullptr) {
    return Error{code, sqlite3_errstr(code)};
  }
  return Error{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

// SQLite gives its -wal and -shm files the database file's mode, so a new
// database made private first keeps all three private.
void create_private(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // These names are not plain paths: SQLite itself interprets them, so no file is made for them
  // here.
  if (text.empty() || text == ":memory:" || text.starts_with("file:")) return;
  // O_EXCL leaves an existing database and its mode alone. Failure is ignored because the open
  // that follows reports a path that cannot be used.
  const int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
}

std::string_view begin_text(Begin mode) {
  switch (mode) {
    case Begin::Immediate:
      return "BEGIN IMMEDIATE";
    case Begin::Exclusive:
      return "BEGIN EXCLUSIVE";
    case Begin::Deferred:
      break;
  }
  return "BEGIN DEFERRED";
}

bool known_synchronous(std::string_view mode) {
  constexpr std::array<std::string_view, 4> kModes = {"OFF", "NORMAL", "FULL", "EXTRA"};
  for (std::string_view known : kModes) {
    if (mode == known) return true;
  }
  return false;
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check, a self-assignment would finalize the statement it is meant to keep.
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Error Statement::status_error(int code) const { return error_of(db_, code); }

Error Statement::conversion_error(int index, std::string_view wanted) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return Error{SQLITE_MISMATCH,
               fmt::format("column {} ({}) is not {}", index, name != nullptr ? name : "?", wanted)};
}

Result<void> Statement::bind(int index, Null) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) return std::unexpected(status_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) return std::unexpected(status_error(rc));
  return {};
}

Result<void> Statement::bind(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) return std::unexpected(status_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's view may end
  // before the statement is stepped.
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(status_error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
  // A zero-length blob must still bind as a blob, not as null.
  static constexpr std::uint8_t kEmpty = 0;
  const void* data = blob.empty() ? &kEmpty : blob.data();
  int rc = sqlite3_bind_blob64(stmt_, index, data, blob.size(), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(status_error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, which is itself a call that can set the connection's
  // error.
  Error error = status_error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

Result<void> Statement::run() {
  while (true) {
    auto row = step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

void Statement::reset() {
  // The returned code is ignored: it only repeats a failure that the last step has already
  // reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

Result<std::int64_t> Statement::column_i64(int index) const {
  // The type is checked first because SQLite would convert silently: the text 'abc' would read as
  // 0.
  if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) {
    return std::unexpected(conversion_error(index, "an integer"));
  }
  return sqlite3_column_int64(stmt_, index);
}

Result<double> Statement::column_f64(int index) const {
  int type = sqlite3_column_type(stmt_, index);
  // Integers are accepted too, so a stored 3 reads as 3.0.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) {
    return std::unexpected(conversion_error(index, "a number"));
  }
  return sqlite3_column_double(stmt_, index);
}

Result<std::string> Statement::column_string(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) {
    return std::unexpected(conversion_error(index, "text"));
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  // The size is asked for after the text, so it counts the bytes of that UTF-8 form; using it also
  // keeps any embedded zero bytes.
  int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>> Statement::column_bytes(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_BLOB) {
    return std::unexpected(conversion_error(index, "a blob"));
  }
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  int size = sqlite3_column_bytes(stmt_, index);
  // SQLite returns a null pointer for a zero-length blob, which is a valid empty value here.
  if (data == nullptr || size <= 0) return std::vector<std::uint8_t>();
  return std::vector<std::uint8_t>(data, data + size);
}

// ---- CachedStatement ----

CachedStatement::~CachedStatement() {
  // The defaulted move copies `owner_` but empties `statement_`, so the validity test is what
  // stops a moved-from object from giving back a statement.
  if (owner_ != nullptr && statement_.valid()) {
    owner_->give_back(std::move(sql_), std::move(statement_));
  }
}

// ---- Connection ----

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
  // NOMUTEX turns off SQLite's own locking of the connection, so callers must keep it to one
  // thread at a time.
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
  if (options.no_follow) flags |= SQLITE_OPEN_NOFOLLOW;

  if (options.create && !options.read_only) create_private(path);
  // Owns the handle from here on, so every early return closes it. SQLite usually supplies a
  // handle even when opening fails, and the error text is copied from it first.
  Connection connection;
  int rc = sqlite3_open_v2(path.c_str(), &connection.db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = error_of(connection.db_, rc);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(connection.db_, 1);

  rc = sqlite3_busy_timeout(connection.db_, static_cast<int>(options.busy_timeout.count()));
  if (rc != SQLITE_OK) return std::unexpected(error_of(connection.db_, rc));

  if (options.wal) {
    // Answers one row with the mode now in force; its value is not needed.
    auto mode = connection.query_one<std::string>("PRAGMA journal_mode = WAL");
    if (!mode) return std::unexpected(mode.error());
  }
  if (!options.synchronous.empty()) {
    if (!known_synchronous(options.synchronous)) {
      return std::unexpected(Error{SQLITE_MISUSE, fmt::format("unknown synchronous mode {}", options.synchronous)});
    }
    if (auto set = connection.execute_batch(fmt::format("PRAGMA synchronous = {}", options.synchronous)); !set) {
      return std::unexpected(set.error());
    }
  }
  if (options.foreign_keys) {
    if (auto set = connection.execute_batch("PRAGMA foreign_keys = ON"); !set) {
      return std::unexpected(set.error());
    }
  }
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Cached statements are finalized first: sqlite3_close_v2 keeps the database open for as long as
  // any statement of it remains.
  cache_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a view need not end in a zero byte. Only the first statement is
  // compiled; text after it is ignored without an error.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return std::unexpected(error_of(db_, rc));
  }
  // Blank text or a lone comment compiles successfully to no statement.
  if (stmt == nullptr) {
    return std::unexpected(Error{SQLITE_MISUSE, "empty statement"});
  }
  return Statement(stmt, db_);
}

Result<CachedStatement> Connection::cached(std::string_view sql) {
  std::string key(sql);
  if (auto found = cache_.find(key); found != cache_.end()) {
    Statement statement = std::move(found->second);
    // The entry leaves the cache while in use, so a nested call with the same SQL prepares a
    // second statement rather than disturbing the first. Both may come back, hence the multimap.
    cache_.erase(found);
    return CachedStatement(this, std::move(key), std::move(statement));
  }
  auto statement = prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return CachedStatement(this, std::move(key), std::move(*statement));
}

void Connection::give_back(std::string sql, Statement statement) {
  // Ends a statement left mid-result, as `query_one` does after its first row; otherwise it would
  // hold its read lock while cached.
  statement.reset();
  if (cache_.size() < kCacheLimit) {
    cache_.emplace(std::move(sql), std::move(statement));
  }
}

Result<void> Connection::execute_batch(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  // Stops at the first failing statement. Those before it stay done unless a surrounding
  // transaction is rolled back.
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    Error error{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

Result<Transaction> Connection::transaction(Begin mode) {
  // SQLite refuses BEGIN inside a transaction. No Transaction object exists at that point, so the
  // outer one is left open.
  if (auto begun = execute_batch(begin_text(mode)); !begun) return std::unexpected(begun.error());
  return Transaction(this);
}

Result<std::uint32_t> Connection::user_version() {
  auto version = query_one<std::uint32_t>("PRAGMA user_version");
  if (!version) return std::unexpected(version.error());
  return version->value_or(0);
}

Result<void> Connection::set_user_version(std::uint32_t version) {
  return execute_batch(fmt::format("PRAGMA user_version = {}", version));
}

bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::rollback_if_open() {
  // Some errors, such as a full disk, can make SQLite roll back by itself; a further ROLLBACK
  // would then fail.
  if (in_transaction()) {
    (void)execute_batch("ROLLBACK");
  }
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

Error Connection::last_error() const { return error_of(db_, db_ != nullptr ? sqlite3_errcode(db_) : SQLITE_MISUSE); }

// ---- Transaction ----

Transaction::~Transaction() {
  if (connection_ != nullptr) connection_->rollback_if_open();
}

Result<void> Transaction::commit() {
  // Detaching first means the destructor does nothing afterwards, and a second commit returns
  // success without running anything.
  Connection* connection = std::exchange(connection_, nullptr);
  if (connection == nullptr) return {};
  if (auto committed = connection->execute_batch("COMMIT"); !committed) {
    // A COMMIT that fails as busy leaves the transaction open. Rolling back here means a caller
    // has to repeat the whole work, not just the commit.
    connection->rollback_if_open();
    return committed;
  }
  return {};
}

// ---- GuardedConnection ----

GuardedConnection::Lock GuardedConnection::lock() {
  // The mutex stays held until the returned Lock is destroyed. It is not recursive, so a holder
  // must not call this again on the same thread.
  std::unique_lock lock(mutex_);
  if (connection_.in_transaction()) {
    log::warn("tarn_core::sqlite", "rolling back a transaction left open by the connection's previous holder");
    connection_.rollback_if_open();
  }
  return Lock(std::move(lock), &connection_);
}

std::string_view library_version() { return sqlite3_libversion(); }

}  // namespace tarn_core::sqlite
