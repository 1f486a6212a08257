// Tests of the shared SQLite wrapper (libs/core/sqlite), kept here because
// the desktop test binary is the one linked with SQLite.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "core/sqlite.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::sqlite {
namespace {
namespace fs = std::filesystem;

// The result is checked before it is dereferenced; the connection is then moved out, so the caller
// owns it.
Connection open_temp(const fs::path& path, OpenOptions options = {}) {
  auto connection = Connection::open(path, options);
  test_support::must(connection, "the database did not open");
  return std::move(*connection);
}

// Only `foreign_keys` is requested here; WAL, NORMAL and the 5000 ms busy timeout have to come
// from the wrapper's defaults.
TEST(SqliteWrapper, OpensInWalWithTheRequestedPragmas) {
  const fs::path path = test_support::make_temp_dir("sql") / "a.db";
  Connection connection = open_temp(path, {.foreign_keys = true});
  EXPECT_EQ(connection.query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(connection.query_one<std::int64_t>("PRAGMA synchronous").value(), 1);  // NORMAL
  EXPECT_EQ(connection.query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(connection.query_one<std::int64_t>("PRAGMA busy_timeout").value(), 5000);
}

TEST(SqliteWrapper, BoundValuesRoundTripWithTheirTypes) {
  Connection connection = open_temp(test_support::make_temp_dir("sql") / "a.db");
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB, n TEXT)").has_value());
  // The leading 0 would cut the value short if it were handled as a C string, and 255 needs all
  // eight bits.
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 255};
  // Spliced into the SQL text, the quotes would end the literal early; as a bound value the whole
  // string stays data.
  const std::string tricky = "it's \"quoted\"; DROP TABLE t; --";
  ASSERT_TRUE(connection
                  .execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", std::int64_t{-7}, 2.5, tricky, bytes,
                           std::optional<std::string>())
                  .has_value());
  auto row = connection.prepare("SELECT i, r, s, b, n FROM t");
  ASSERT_TRUE(row->step().value());
  EXPECT_EQ(row->column<std::int64_t>(0).value(), -7);
  EXPECT_EQ(row->column<double>(1).value(), 2.5);
  EXPECT_EQ(row->column<std::string>(2).value(), tricky);
  EXPECT_EQ(row->column<std::vector<std::uint8_t>>(3).value(), bytes);
  EXPECT_EQ(row->column<std::optional<std::string>>(4).value(), std::nullopt);
  // A null, a wrong type or an out-of-range integer is a conversion error, not a guess.
  EXPECT_EQ(row->column<std::string>(4).error().code, SQLITE_MISMATCH);
  // SQLite's own column reader would turn this text into a number without complaint, so the error
  // has to come from the wrapper's type check.
  EXPECT_EQ(row->column<std::int64_t>(2).error().code, SQLITE_MISMATCH);
  // The column holds -7, which is an integer but lies below the range of `std::uint32_t`.
  EXPECT_EQ(row->column<std::uint32_t>(0).error().code, SQLITE_MISMATCH);
  // The table has one row, so the second step reports the end of the result as false, not as an
  // error.
  EXPECT_FALSE(row->step().value());
}

// SQLite looks up table names while it compiles a statement, so the error appears at `prepare`,
// before any step.
TEST(SqliteWrapper, PrepareFailureCarriesSqliteMessage) {
  Connection connection = open_temp(test_support::make_temp_dir("sql") / "a.db");
  auto statement = connection.prepare("SELECT * FROM missing_table");
  ASSERT_FALSE(statement.has_value());
  EXPECT_EQ(statement.error().message, "no such table: missing_table");
}

// The first transaction leaves its scope without a commit and takes row 1 with it; the second
// commits row 2. Had row 1 survived, `group_concat` would give both values instead of "2".
TEST(SqliteWrapper, TransactionRollsBackUnlessCommitted) {
  Connection connection = open_temp(test_support::make_temp_dir("sql") / "a.db");
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (x)").has_value());
  {
    auto transaction = connection.transaction();
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?1)", 1).has_value());
    EXPECT_TRUE(connection.in_transaction());
  }
  EXPECT_FALSE(connection.in_transaction());
  {
    auto transaction = connection.transaction(Begin::Immediate);
    ASSERT_TRUE(connection.execute("INSERT INTO t VALUES (?1)", 2).has_value());
    ASSERT_TRUE(transaction->commit().has_value());
  }
  EXPECT_EQ(connection.query_one<std::string>("SELECT group_concat(x) FROM t").value(), "2");
}

// The first holder opens its transaction with plain SQL, so no transaction object exists to roll
// it back at the end of the scope. The table is created before BEGIN and is therefore already
// committed, which lets the later count run and find 0 rows.
TEST(SqliteWrapper, GuardedConnectionRollsBackWhatAnEarlierHolderLeftOpen) {
  GuardedConnection guarded(open_temp(test_support::make_temp_dir("sql") / "a.db"));
  {
    auto connection = guarded.lock();
    ASSERT_TRUE(connection->execute_batch("CREATE TABLE t (x); BEGIN; INSERT INTO t VALUES (1);").has_value());
  }
  // The block above has to end first, as it gives the connection back before it is locked again.
  auto connection = guarded.lock();
  EXPECT_FALSE(connection->in_transaction());
  EXPECT_EQ(connection->query_one<std::int64_t>("SELECT count(*) FROM t").value(), 0);
}

TEST(SqliteWrapper, WriterWaitsForTheBusyTimeoutThenFails) {
  const fs::path path = test_support::make_temp_dir("sql") / "a.db";
  Connection holder = open_temp(path);
  // The table is committed before BEGIN IMMEDIATE, so the second connection can see it; the open
  // transaction then keeps the write lock.
  ASSERT_TRUE(holder.execute_batch("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);").has_value());
  // 50 ms keeps the test short; the default would make the insert wait 5 seconds before it fails.
  Connection waiter = open_temp(path, {.busy_timeout = std::chrono::milliseconds(50)});
  auto inserted = waiter.execute("INSERT INTO t VALUES (?1)", 2);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().primary(), SQLITE_BUSY);
  EXPECT_EQ(inserted.error().message, "database is locked");
  ASSERT_TRUE(holder.execute_batch("COMMIT").has_value());
  // The same insert succeeds once the lock is gone, so the timeout left the waiting connection
  // usable.
  EXPECT_TRUE(waiter.execute("INSERT INTO t VALUES (?1)", 2).has_value());
}

// The SQL text is the same in each round and only the bound value changes. Round 0 matches three
// rows but reads one, so the statement stops partway through its result; round 1 must start afresh
// with the value 2 and answer 2, not go on with the old rows.
TEST(SqliteWrapper, CachedStatementsAreResetForTheNextUse) {
  Connection connection = open_temp(test_support::make_temp_dir("sql") / "a.db");
  ASSERT_TRUE(connection.execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);").has_value());
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(connection.query_one<std::int64_t>("SELECT x FROM t WHERE x >= ?1 ORDER BY x", round + 1).value(),
              round + 1);
  }
}

TEST(SqliteWrapper, UserVersionRoundTrips) {
  Connection connection = open_temp(test_support::make_temp_dir("sql") / "a.db");
  // SQLite gives a new database the version 0, which `migrate` takes as "no step applied yet".
  EXPECT_EQ(connection.user_version().value(), 0u);
  ASSERT_TRUE(connection.execute_batch("PRAGMA user_version = -1").has_value());
  // A negative stored value is no unsigned version.
  EXPECT_EQ(connection.user_version().error().code, SQLITE_MISMATCH);
  ASSERT_TRUE(connection.set_user_version(24).has_value());
  EXPECT_EQ(connection.user_version().value(), 24u);
}

}  // namespace
}  // namespace tarn_core::sqlite
