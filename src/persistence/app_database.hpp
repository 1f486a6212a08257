#pragma once
// The desktop's SQLite app database, app.db in the application data folder:
// opening, configuring and migrating a connection, moving a file that is not
// a database aside, and the saved-terminal-session row reader.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "core/sqlite.hpp"
#include "persistence/schema_migrations.hpp"

namespace tarn::persistence {

/// The error of opening and using the app database.
struct AppDatabaseError {
  enum class Kind { PrepareDirectory, Sqlite, Migration };
  Kind kind = Kind::Sqlite;
  std::filesystem::path path;      // PrepareDirectory
  std::error_code os_error;        // PrepareDirectory
  tarn_core::sqlite::Error sqlite;  // Sqlite
  MigrationError migration;        // Migration

  static AppDatabaseError prepare_directory(std::filesystem::path path, std::error_code error);
  static AppDatabaseError from_sqlite(tarn_core::sqlite::Error error);
  static AppDatabaseError from_migration(MigrationError error);
};

/// The English message of an app database error.
std::string fmt_database_error(const AppDatabaseError& error);

/// One mutex-guarded connection to app.db, shared by the services that use it.
class AppDatabase {
 public:
  explicit AppDatabase(tarn_core::sqlite::Connection connection) : guarded_(std::move(connection)) {}

  /// Waits for the connection; it is handed out outside any transaction.
  tarn_core::sqlite::GuardedConnection::Lock lock() { return guarded_.lock(); }

 private:
  tarn_core::sqlite::GuardedConnection guarded_;
};

/// The database file's name in its folder.
inline constexpr std::string_view kAppDatabaseFileName = "app.db";

/// `app.db` inside `folder`.
std::filesystem::path app_database_path(const std::filesystem::path& folder);

/// The application data folder: the user's data folder followed by the
/// application identifier. It does not follow TARN_HOME.
std::filesystem::path application_data_folder(const std::filesystem::path& user_home);

/// Opens, configures (busy timeout 5 s, WAL, synchronous NORMAL, foreign
/// keys) and migrates one connection. A schema newer than this build is
/// refused before anything is written.
std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> open_app_database(const std::filesystem::path& path);

/// Creates the folder, then opens `path`; when the file is not a database or
/// is damaged (open, migration or a quick integrity check meets SQLite's
/// corruption codes), moves it and its -wal/-shm companions aside as
/// `<path>.corrupt-<secs><suffix>`, sets `moved_to` to `<path>.corrupt-<secs>`
/// and opens a fresh one. Other failures are returned unchanged and move nothing.
std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> quarantine_corrupt_database(
    const std::filesystem::path& path, std::optional<std::filesystem::path>* moved_to = nullptr);

/// Same as above with the moment of the move given, for tests of the stamp.
std::expected<std::shared_ptr<AppDatabase>, AppDatabaseError> quarantine_corrupt_database(
    const std::filesystem::path& path, std::int64_t stamp_secs, std::optional<std::filesystem::path>* moved_to = nullptr);

/// One row of terminal_sessions as read back.
struct SavedTerminalSession {
  std::string id;
  std::string worktree_path;
  std::optional<std::string> harness;
  std::optional<std::string> command;
  std::string shell;
  std::optional<std::string> resume_id;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::optional<std::int32_t> exit_code;
  bool open_at_quit = false;
  std::optional<std::string> agent_title;
  std::optional<std::string> agent_status;  // the agent's last status, in its JSON form
};

/// The select list that `terminal_session_from_row` reads, in its order.
inline constexpr std::string_view kTerminalSessionColumns =
    "id, worktree_path, harness, command, shell, resume_id, started_at, ended_at, exit_code, open_at_quit, agent_title, "
    "agent_status";

/// Reads the current row of a statement selecting `kTerminalSessionColumns`.
std::expected<SavedTerminalSession, AppDatabaseError> terminal_session_from_row(
    const tarn_core::sqlite::Statement& row);

/// The saved session with `id`, nullopt when there is none.
std::expected<std::optional<SavedTerminalSession>, AppDatabaseError> load_terminal_session(AppDatabase& database,
                                                                                           std::string_view id);

}  // namespace tarn::persistence
