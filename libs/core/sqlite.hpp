#pragma once
// The one SQLite wrapper of both programs: connections opened in WAL mode
// with a busy timeout, prepared statements with bound parameters, RAII
// transactions and a mutex-guarded connection for shared use.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tarn_core::sqlite {

/// A failure reported by SQLite, or by binding and reading values.
struct Error {
  int code = 0;           // extended result code (SQLITE_NOTADB, SQLITE_BUSY, ...)
  std::string message;    // SQLite's own message

  /// The primary result code (the low byte of `code`).
  int primary() const { return code & 0xff; }
};

template <typename T>
using Result = std::expected<T, Error>;

/// How a connection is opened and configured.
struct OpenOptions {
  bool create = true;
  bool read_only = false;
  std::chrono::milliseconds busy_timeout{5000};
  bool wal = true;
  std::string_view synchronous = "NORMAL";  // empty keeps SQLite's default
  bool foreign_keys = false;
  bool no_follow = false;  // refuse a path that is a symbolic link
};

/// Opaque null for binding.
struct Null {};

class Connection;

/// One prepared statement. Parameters are numbered from 1, columns from 0.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  /// Binds one parameter; fails with SQLite's error for a bad index.
  Result<void> bind(int index, Null);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, std::uint32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::span<const std::uint8_t> blob);
  Result<void> bind(int index, const std::vector<std::uint8_t>& blob) {
    return bind(index, std::span<const std::uint8_t>(blob));
  }
  template <typename T>
  Result<void> bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, Null{});
  }

  /// Binds every argument in order, starting at parameter 1.
  template <typename... Args>
  Result<void> bind_all(const Args&... args) {
    Result<void> result;
    int index = 0;
    ((result = result ? bind(++index, args) : result), ...);
    (void)index;
    return result;
  }

  /// Advances: true when a row is ready, false when the statement is done.
  Result<bool> step();
  /// Steps until done, ignoring any rows.
  Result<void> run();
  /// Resets the statement and clears its bindings for another use.
  void reset();

  int column_count() const;
  bool column_is_null(int index) const;

  /// Reads one column as T: std::int64_t, std::int32_t, std::uint32_t, bool,
  /// double, std::string, std::vector<std::uint8_t>, or std::optional of one
  /// of them (null gives nullopt). A null or out-of-range value for a
  /// non-optional type fails with SQLITE_MISMATCH and names the column.
  template <typename T>
  Result<T> column(int index) const;

  bool valid() const { return stmt_ != nullptr; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Error status_error(int code) const;
  Error conversion_error(int index, std::string_view wanted) const;
  Result<std::int64_t> column_i64(int index) const;
  Result<double> column_f64(int index) const;
  Result<std::string> column_string(int index) const;
  Result<std::vector<std::uint8_t>> column_bytes(int index) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

/// A statement borrowed from a connection's cache; handed back, reset, when
/// it goes out of scope. Must not outlive its connection.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();
  Statement* operator->() { return &statement_; }
  Statement& operator*() { return statement_; }

 private:
  friend class Connection;
  CachedStatement(Connection* owner, std::string sql, Statement statement)
      : owner_(owner), sql_(std::move(sql)), statement_(std::move(statement)) {}
  Connection* owner_ = nullptr;
  std::string sql_;
  Statement statement_;
};

/// The statement that opens a transaction.
enum class Begin { Deferred, Immediate, Exclusive };

class Transaction;

/// One open database connection. Not thread-safe: share it through a
/// `GuardedConnection`.
class Connection {
 public:
  /// Opens and configures `path` (busy timeout, journal mode, synchronous,
  /// foreign keys, in that order); the first failing step closes it again
  /// and returns SQLite's error.
  static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});

  Connection() = default;
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  /// Prepares one statement; fails with SQLite's message.
  Result<Statement> prepare(std::string_view sql);
  /// Prepares one statement through the cache of this connection.
  Result<CachedStatement> cached(std::string_view sql);
  /// Runs a batch of statements separated by semicolons, without parameters.
  Result<void> execute_batch(std::string_view sql);

  /// Prepares `sql`, binds `args` and steps it to the end.
  template <typename... Args>
  Result<void> execute(std::string_view sql, const Args&... args) {
    auto statement = cached(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(args...); !bound) return bound;
    return (*statement)->run();
  }

  /// The first column of the first row as T; nullopt when there is no row.
  template <typename T, typename... Args>
  Result<std::optional<T>> query_one(std::string_view sql, const Args&... args) {
    auto statement = cached(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(args...); !bound) return std::unexpected(bound.error());
    auto row = (*statement)->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<T>();
    auto value = (*statement)->template column<T>(0);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>(std::move(*value));
  }

  /// The first column of every row as T, in order.
  template <typename T, typename... Args>
  Result<std::vector<T>> query_column(std::string_view sql, const Args&... args) {
    auto statement = cached(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = (*statement)->bind_all(args...); !bound) return std::unexpected(bound.error());
    std::vector<T> values;
    while (true) {
      auto row = (*statement)->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) return values;
      auto value = (*statement)->template column<T>(0);
      if (!value) return std::unexpected(value.error());
      values.push_back(std::move(*value));
    }
  }

  /// Opens a transaction that rolls back when dropped without `commit`.
  Result<Transaction> transaction(Begin mode = Begin::Deferred);

  /// PRAGMA user_version, read as an unsigned 32-bit number.
  Result<std::uint32_t> user_version();
  /// Sets PRAGMA user_version to `version`.
  Result<void> set_user_version(std::uint32_t version);

  /// True while a transaction is open (SQLite's autocommit flag off).
  bool in_transaction() const;
  /// Rolls back an open transaction, if any; errors are dropped.
  void rollback_if_open();

  /// Rows changed by the last statement.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  /// The current SQLite error of this connection.
  Error last_error() const;

  sqlite3* handle() const { return db_; }

 private:
  friend class CachedStatement;
  void give_back(std::string sql, Statement statement);
  void close();

  sqlite3* db_ = nullptr;
  std::unordered_multimap<std::string, Statement> cache_;
};

/// An open transaction; rolled back on destruction unless committed.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  /// Commits; on failure the transaction is rolled back and SQLite's error returned.
  Result<void> commit();

 private:
  friend class Connection;
  explicit Transaction(Connection* connection) : connection_(connection) {}
  Connection* connection_ = nullptr;
};

/// A connection behind a mutex, shared by every service that uses it. Each
/// lock hands out the connection outside any transaction: one left open by a
/// holder that failed mid-operation is rolled back first.
class GuardedConnection {
 public:
  explicit GuardedConnection(Connection connection) : connection_(std::move(connection)) {}

  class Lock {
   public:
    Connection& operator*() { return *connection_; }
    Connection* operator->() { return connection_; }

   private:
    friend class GuardedConnection;
    Lock(std::unique_lock<std::mutex> lock, Connection* connection)
        : lock_(std::move(lock)), connection_(connection) {}
    std::unique_lock<std::mutex> lock_;
    Connection* connection_;
  };

  /// Waits for the connection and returns it, outside any transaction.
  Lock lock();

 private:
  std::mutex mutex_;
  Connection connection_;
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
Result<T> Statement::column(int index) const {
  if constexpr (IsOptional<T>::value) {
    if (column_is_null(index)) return T();
    auto inner = column<typename T::value_type>(index);
    if (!inner) return std::unexpected(inner.error());
    return T(std::move(*inner));
  } else if constexpr (std::is_same_v<T, bool>) {
    auto value = column_i64(index);
    if (!value) return std::unexpected(value.error());
    return *value != 0;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return column_i64(index);
  } else if constexpr (std::is_integral_v<T>) {
    auto value = column_i64(index);
    if (!value) return std::unexpected(value.error());
    if (!std::in_range<T>(*value)) return std::unexpected(conversion_error(index, "an integer in range"));
    return static_cast<T>(*value);
  } else if constexpr (std::is_same_v<T, double>) {
    return column_f64(index);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return column_string(index);
  } else {
    static_assert(std::is_same_v<T, std::vector<std::uint8_t>>, "unsupported column type");
    return column_bytes(index);
  }
}

/// SQLite's library version text, such as "3.40.1".
std::string_view library_version();

}  // namespace tarn_core::sqlite
