#include "persistence/app_database.hpp"

#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <limits>

#include "base/home_folder.hpp"
#include "base/package_details.hpp"
#include "persistence/migration_batches.hpp"

namespace tarn::persistence {
namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;

namespace {

// The stored version is read before anything that writes (the WAL switch
// rewrites the header), so a newer file stays byte for byte as it was.
std::expected<void, AppDatabaseError> refuse_newer_schema(sqlite::Connection& connection) {
  auto stored = connection.user_version();
  if (!stored) {
    // A version that does not fit the expected type, such as -1, becomes a migration error. Other
    // failures stay plain SQLite errors, so a code that means damage still reaches is_damage.
    if (stored.error().primary() == SQLITE_MISMATCH) {
      return std::unexpected(AppDatabaseError::from_migration(
          MigrationError{.kind = MigrationError::Kind::ReadVersion, .source = stored.error()}));
    }
    return std::unexpected(AppDatabaseError::from_sqlite(stored.error()));
  }
  // An equal version passes: with 25 supported, 20 and 25 go on and 26 is refused. This is not
  // counted as damage, so the file is not moved.
  if (*stored > kSchemaVersion) {
    return std::unexpected(AppDatabaseError::from_migration(
        MigrationError{.kind = MigrationError::Kind::SchemaTooNew, .found = *stored, .supported = kSchemaVersion}));
  }
  return {};
}

std::int64_t now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

// A non-empty file without SQLite's header is what SQLite reports as "not a
// database". Checking first keeps SQLite from resetting a leftover -wal that
// belongs to such a file before it can be moved aside with it.
bool has_foreign_header(const fs::path& path) {
  // The length of 16 keeps the closing NUL, which belongs to the header; without it the view would
  // stop at 15 characters.
  constexpr std::string_view kMagic("SQLite format 3\0", 16);
  std::ifstream in(path, std::ios::binary);
  // A missing file is not foreign: the caller goes on to open it, and SQLite creates it or reports
  // the failure.
  if (!in) return false;
  std::string head(kMagic.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  // An empty file gives 0 bytes and passes, since SQLite takes it for a new database. A file of 5
  // bytes can't equal the 16 and is foreign.
  return got > 0 && std::string_view(head.data(), got) != kMagic;
}

// The SQLite failure inside an open error, when there is one.
int sqlite_code(const AppDatabaseError& error) {
  if (error.kind == AppDatabaseError::Kind::Sqlite) return error.sqlite.primary();
  // A migration step can be the first to touch a damaged page, so its source error counts too.
  if (error.kind == AppDatabaseError::Kind::Migration) return error.migration.source.primary();
  return SQLITE_OK;
}

// Expects primary codes. A busy, full or unreadable file gives other codes, so a passing problem
// does not move a good database aside.
bool is_damage(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

// A file can open and migrate and still be damaged (truncated, pages zeroed);
// every later write would land in it. The quick check reads every page once.
std::expected<bool, AppDatabaseError> passes_quick_check(AppDatabase& database) {
  auto connection = database.lock();
  auto verdict = connection->query_one<std::string>("PRAGMA quick_check(1)");
  if (!verdict) {
    // The check can itself stop on a damaged page, which is an answer of false; other failures
    // stay errors, and the caller then moves nothing.
    if (is_damage(verdict.error().primary())) return false;
    return std::unexpected(AppDatabaseError::from_sqlite(verdict.error()));
  }
  return *verdict && **verdict == "ok";
}

// Files made by an earlier build may still be readable by others.
void make_private(const fs::path& path) {
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    const std::string file = path.string() + std::string(suffix);
    struct stat status {};
    // lstat with S_ISREG leaves a symbolic link alone, as chmod would change the file it points
    // to. For mode 0644, the test 0644 & 077 gives 044, and the new mode is 0600.
    if (::lstat(file.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0) {
      (void)::chmod(file.c_str(), status.st_mode & 0700);
    }
  }
}

// A dangling symbolic link counts as present and is moved too; fs::exists would follow it and miss
// it.
bool exists_no_follow(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

// Each of the three factories fills only the fields of its own kind, so look at kind before
// reading the others.
AppDatabaseError AppDatabaseError::prepare_directory(fs::path path, std::error_code error) {
  AppDatabaseError result;
  result.kind = Kind::PrepareDirectory;
  result.path = std::move(path);
  result.os_error = error;
  return result;
}

AppDatabaseError AppDatabaseError::from_sqlite(sqlite::Error error) {
  AppDatabaseError result;
  result.kind = Kind::Sqlite;
  result.sqlite = std::move(error);
  return result;
}

AppDatabaseError AppDatabaseError::from_migration(MigrationError error) {
  AppDatabaseError result;
  result.kind = Kind::Migration;
  result.migration = std::move(error);
  return result;
}

std::string fmt_database_error(const AppDatabaseError& error) {
  switch (error.kind) {
    case AppDatabaseError::Kind::PrepareDirectory:
      return fmt::format("could not prepare the app data directory {}: {}", error.path.string(),
                         error.os_error.message());
    case AppDatabaseError::Kind::Migration:
      return fmt_migration_error(error.migration);
    case AppDatabaseError::Kind::Sqlite:
      break;
  }
  return fmt::format("app database error: {}", error.sqlite.message);
}

fs::path app_database_path(const fs::path& folder) { return folder / kAppDatabaseFileName; }

fs::path application_data_folder(const fs::path& user_home) {
  return user_data_folder(user_home) / kApplicationId;
}

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> open_app_database(const fs::path& path) {
  // Pragmas are applied after the version check below, in the documented order.
  sqlite::OpenOptions bare{.create = true, .busy_timeout = std::chrono::milliseconds(5000), .wal = false,
                           .synchronous = "", .foreign_keys = false};
  auto connection = sqlite::Connection::open(path, bare);
  if (!connection) return std::unexpected(AppDatabaseError::from_sqlite(connection.error()));
  if (auto checked = refuse_newer_schema(*connection); !checked) return std::unexpected(checked.error());

  auto mode = connection->query_one<std::string>("PRAGMA journal_mode = WAL");
  if (!mode) return std::unexpected(AppDatabaseError::from_sqlite(mode.error()));
  if (auto set = connection->execute_batch("PRAGMA synchronous = NORMAL"); !set) {
    return std::unexpected(AppDatabaseError::from_sqlite(set.error()));
  }
  if (auto set = connection->execute_batch("PRAGMA foreign_keys = ON"); !set) {
    return std::unexpected(AppDatabaseError::from_sqlite(set.error()));
  }
  if (auto migrated = migrate(*connection); !migrated) {
    return std::unexpected(AppDatabaseError::from_migration(migrated.error()));
  }
  return std::make_shared<AppDatabase>(std::move(*connection));
}

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> quarantine_corrupt_database(
    const fs::path& path, std::optional<fs::path>* moved_to) {
  return quarantine_corrupt_database(path, now_secs(), moved_to);
}

std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> quarantine_corrupt_database(
    const fs::path& path, std::int64_t stamp_secs, std::optional<fs::path>* moved_to) {
  if (path.has_parent_path()) {
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(AppDatabaseError::prepare_directory(path.parent_path(), error));
  }
  // Comes before the open because SQLite gives new -wal and -shm files the mode of the main file.
  make_private(path);
  if (!has_foreign_header(path)) {
    auto opened = open_app_database(path);
    if (!opened) {
      // Only damage falls through to the renames; a newer schema or a locked file returns here.
      if (!is_damage(sqlite_code(opened.error()))) return opened;
    } else {
      auto sound = passes_quick_check(**opened);
      if (!sound) return std::unexpected(sound.error());
      if (*sound) return opened;
    }
    // The damaged connection is closed before its files move.
  }
  const std::string stamp = std::to_string(stamp_secs < 0 ? 0 : stamp_secs);
  // The companion suffix goes after the stamp, as in app.db.corrupt-1700000000-wal, so SQLite
  // still finds the log beside the moved database.
  const fs::path target_base = path.string() + ".corrupt-" + stamp;
  for (std::string_view suffix : {"", "-wal", "-shm"}) {
    fs::path source = path.string() + std::string(suffix);
    if (!exists_no_follow(source)) continue;
    fs::path target = target_base.string() + std::string(suffix);
    std::error_code error;
    fs::rename(source, target, error);
    if (error) return std::unexpected(AppDatabaseError::prepare_directory(source, error));
  }
  // Set once all renames have worked and before the new open, so the caller learns of the move
  // even if that open fails.
  if (moved_to != nullptr) *moved_to = target_base;
  return open_app_database(path);
}

std::expected<SavedTerminalSession, AppDatabaseError> terminal_session_from_row(const sqlite::Statement& row) {
  SavedTerminalSession session;
  sqlite::Error failure;
  bool failed = false;
  // Keeps the first failure and turns later calls into no-ops, so one test after the last read is
  // enough. The field's declared type picks the column conversion.
  auto take = [&](auto& field, int index) {
    if (failed) return;
    using T = std::remove_reference_t<decltype(field)>;
    auto value = row.column<T>(index);
    if (!value) {
      failure = value.error();
      failed = true;
      return;
    }
    field = std::move(*value);
  };
  // The indexes follow kTerminalSessionColumns, from id at 0 to agent_status at 11; change both
  // together.
  take(session.id, 0);
  take(session.worktree_path, 1);
  take(session.harness, 2);
  take(session.command, 3);
  take(session.shell, 4);
  take(session.resume_id, 5);
  take(session.started_at, 6);
  take(session.ended_at, 7);
  take(session.exit_code, 8);
  take(session.open_at_quit, 9);
  take(session.agent_title, 10);
  take(session.agent_status, 11);
  if (failed) return std::unexpected(AppDatabaseError::from_sqlite(std::move(failure)));
  return session;
}

std::expected<std::optional<SavedTerminalSession>, AppDatabaseError> load_terminal_session(AppDatabase& database,
                                                                                           std::string_view id) {
  auto connection = database.lock();
  auto statement =
      connection->cached(fmt::format("SELECT {} FROM terminal_sessions WHERE id = ?1", kTerminalSessionColumns));
  if (!statement) return std::unexpected(AppDatabaseError::from_sqlite(statement.error()));
  // Parameters count from 1, columns from 0.
  if (auto bound = (*statement)->bind(1, id); !bound) {
    return std::unexpected(AppDatabaseError::from_sqlite(bound.error()));
  }
  auto row = (*statement)->step();
  if (!row) return std::unexpected(AppDatabaseError::from_sqlite(row.error()));
  // No row is a success with an empty optional, not an error.
  if (!*row) return std::optional<SavedTerminalSession>();
  auto session = terminal_session_from_row(**statement);
  if (!session) return std::unexpected(session.error());
  return std::optional<SavedTerminalSession>(std::move(*session));
}

}  // namespace tarn::persistence
