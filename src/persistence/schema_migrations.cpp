/*
 * Walks a connection from its stored `user_version` up to `kSchemaVersion`, one transaction per
 * step. `migrate` reads the version once, then runs the missing steps in ascending order through
 * `apply_migration`, except step 24, which picks its batch from the tables it finds. The version
 * is written in the same transaction as the batch, so a failed step leaves a number that matches
 * the tables, and the next run resumes there.
 */
#include "persistence/schema_migrations.hpp"

#include <fmt/format.h>

#include "persistence/migration_batches.hpp"

namespace tarn::persistence {
namespace sqlite = tarn_core::sqlite;

namespace {

constexpr std::uint32_t kWorkHistoryStep = 24;

// Step 24 also repairs a database that took steps 23 and 24 in the other order.
sqlite::Result<void> apply_work_history_step(sqlite::Connection& connection) {
  auto transaction = connection.transaction(sqlite::Begin::Deferred);
  if (!transaction) return std::unexpected(transaction.error());
  auto query = connection.prepare(
      "SELECT EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'remote_hosts'),\n"
      "EXISTS (SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'team_work_history')");
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  auto has_hosts = query->column<bool>(0);
  auto has_history = query->column<bool>(1);
  if (!has_hosts) return std::unexpected(has_hosts.error());
  if (!has_history) return std::unexpected(has_history.error());
  // Ends the read, so that no statement is still active while the batch changes the schema and the
  // commit runs.
  query->reset();

  // History tables without host tables mean that the work-history batch has already run and the
  // registry batch is the one still due; in the other cases the usual batch runs.
  const std::string_view batch = (!*has_hosts && *has_history) ? host_registry_batch() : work_history_batch();
  if (auto ran = connection.execute_batch(batch); !ran) return ran;
  if (auto set = set_user_version(connection, kWorkHistoryStep); !set) return set;
  return transaction->commit();
}

}  // namespace

std::string fmt_migration_error(const MigrationError& error) {
  switch (error.kind) {
    case MigrationError::Kind::SchemaTooNew:
      return fmt::format("the app database was created by a newer version (schema {}, this build supports {})",
                         error.found, error.supported);
    case MigrationError::Kind::ReadVersion:
      return fmt::format("could not read the schema version: {}", error.source.message);
    case MigrationError::Kind::Failed:
      break;
  }
  return fmt::format("migration to schema {} failed: {}", error.version, error.source.message);
}

sqlite::Result<void> set_user_version(sqlite::Connection& connection, std::uint32_t version) {
  return connection.set_user_version(version);
}

sqlite::Result<void> apply_migration(sqlite::Connection& connection, std::uint32_t version, std::string_view batch) {
  auto transaction = connection.transaction(sqlite::Begin::Deferred);
  if (!transaction) return std::unexpected(transaction.error());
  // An early return destroys the uncommitted transaction, which undoes the batch; `user_version`
  // lives in the database file and is rolled back with it.
  if (auto ran = connection.execute_batch(batch); !ran) return ran;
  if (auto set = set_user_version(connection, version); !set) return set;
  return transaction->commit();
}

std::expected<void, MigrationError> migrate(sqlite::Connection& connection) {
  auto stored = connection.user_version();
  if (!stored) {
    return std::unexpected(MigrationError{.kind = MigrationError::Kind::ReadVersion, .source = stored.error()});
  }
  // Without this check a stored 26 would skip the loop below and count as success.
  if (*stored > kSchemaVersion) {
    return std::unexpected(
        MigrationError{.kind = MigrationError::Kind::SchemaTooNew, .found = *stored, .supported = kSchemaVersion});
  }
  const auto& batches = migration_batches();
  // A stored 22 runs steps 23, 24 and 25, step 23 with `batches[22]`; a stored 25 skips the loop.
  for (std::uint32_t step = *stored + 1; step <= kSchemaVersion; ++step) {
    auto applied = step == kWorkHistoryStep ? apply_work_history_step(connection)
                                            : apply_migration(connection, step, batches[step - 1]);
    if (!applied) {
      return std::unexpected(
          MigrationError{.kind = MigrationError::Kind::Failed, .version = step, .source = applied.error()});
    }
  }
  return {};
}

}  // namespace tarn::persistence
