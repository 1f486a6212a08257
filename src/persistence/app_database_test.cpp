/*
 * Runs the opening code and the schema steps against real files in temporary folders. The
 * AppDatabase tests cover fresh and reopened files, the choice between refusing, keeping and
 * moving a file, and reading a saved session. Most SchemaMigrations tests stop at an older version
 * with database_at, insert rows in that old shape and let open_app_database run the remaining
 * steps. The first connection sits in its own block, so it is closed before the file is opened
 * again. The final version 25 is written out in several tests and the final schema is in a golden
 * file, so a new step touches both.
 */
#include "persistence/app_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <map>
#include <vector>

#include "persistence/migration_batches.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn::persistence {
namespace {
namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

fs::path golden_schema_path() {
  return test_support::source_dir() / "tests/golden/app_db_schema.sql";
}

// Sorting by type and name makes the text independent of the order in which the steps created
// things. Rows with NULL sql are the indexes SQLite makes itself for keys and unique columns; they
// have no statement to compare.
std::string schema_text(sqlite::Connection& connection) {
  auto statement =
      connection.prepare("SELECT sql || ';' FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY type, name");
  test_support::must(statement, "the schema did not read");
  std::string text;
  // A failed step ends the loop just as the last row does, so a read error shows up as text that
  // is too short in the caller's comparison.
  while (statement->step().value_or(false)) {
    text += statement->column<std::string>(0).value() + "\n";
  }
  return text;
}

std::vector<std::string> column_names(sqlite::Connection& connection, const std::string& table) {
  auto statement = connection.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
  EXPECT_TRUE(statement->bind(1, table).has_value());
  std::vector<std::string> names;
  while (statement->step().value_or(false)) names.push_back(statement->column<std::string>(0).value());
  return names;
}

// Skips the version check, the WAL switch and the migrations, so a test can prepare a file in any
// state, or look at one without upgrading it.
sqlite::Connection raw_open(const fs::path& path) {
  auto connection = sqlite::Connection::open(path, {.wal = false, .synchronous = "", .foreign_keys = true});
  test_support::must(connection, "the database did not open");
  return std::move(*connection);
}

// Builds a database at `version` by running the real steps 1..version.
sqlite::Connection database_at(const fs::path& path, std::uint32_t version) {
  auto connection = raw_open(path);
  for (std::uint32_t step = 1; step <= version; ++step) {
    // Steps count from 1 and the batches from 0: version 20 runs batches 0 to 19 and leaves
    // user_version at 20.
    auto applied = apply_migration(connection, step, migration_batches()[step - 1]);
    EXPECT_TRUE(applied.has_value()) << step << ": " << applied.error().message;
  }
  return connection;
}

// ASSERT macros need a function returning void, and a failed one leaves only this helper; the
// calling test goes on after it.
void exec(sqlite::Connection& connection, std::string_view sql) {
  auto ran = connection.execute_batch(sql);
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

TEST(AppDatabase, LivesInTheApplicationDataFolderWhateverTarnHomeSays) {
  test_support::ScopedEnv data("XDG_DATA_HOME", "/data/share");
  // Set to an unrelated folder to show that it has no influence. XDG_DATA_HOME also takes the
  // place of the home folder passed in, which is why /home/u is missing from the result.
  test_support::ScopedEnv home("TARN_HOME", "/elsewhere");
  EXPECT_EQ(app_database_path(application_data_folder("/home/u")), fs::path("/data/share/dev.tarn.tarn-ide/app.db"));
}

TEST(AppDatabase, FreshFileReachesTheFinalSchema) {
  // The nested folder does not exist yet, so the open has to create it.
  const fs::path path = make_temp_dir("db") / "nested" / "app.db";
  auto database = quarantine_corrupt_database(path);
  ASSERT_TRUE(database.has_value()) << fmt_database_error(database.error());

  // The connection stays open through the checks below: SQLite removes the -wal and -shm files
  // when the last connection closes cleanly.
  auto connection = (*database)->lock();
  EXPECT_EQ(connection->user_version().value(), 25u);
  EXPECT_EQ(schema_text(*connection), read_file(golden_schema_path()));
  EXPECT_TRUE(fs::exists(path.string() + "-wal"));
  // Project paths and terminal commands: private like every other state file.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    // On a fresh path make_private finds no files to change, so the modes seen here come from the
    // open itself.
    EXPECT_EQ(fs::status(path.string() + suffix).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << suffix;
  }
  EXPECT_EQ(connection->query_one<std::string>("PRAGMA journal_mode").value(), "wal");
  EXPECT_EQ(connection->query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  for (const char* gone : {"orchestration_runs", "orchestration_tasks", "orchestration_dispatches",
                           "orchestration_messages", "team_runs", "worktree_meta_next"}) {
    // The first value() is the result of the query, the optional inside it is the row; no row
    // means that the name is gone from the schema.
    EXPECT_FALSE(connection->query_one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE name = ?1", gone)
                     .value()
                     .has_value())
        << gone;
  }
}

TEST(AppDatabase, TablesHaveTheDocumentedColumnOrder) {
  const fs::path path = make_temp_dir("db") / "app.db";
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value());
  auto connection = (*database)->lock();
  // A std::map iterates in byte order of its keys, the same order as ORDER BY name below, so the
  // two lists of tables can be compared directly.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"repos", {"id", "name", "path", "created_at", "folder_id"}},
      {"folders", {"id", "name", "parent_id", "collapsed", "created_at", "source_path"}},
      {"linked_exclusions", {"root_id", "path"}},
      {"worktree_meta", {"path", "base_ref", "created_at"}},
      {"terminal_sessions",
       {"id", "worktree_path", "harness", "command", "shell", "resume_id", "started_at", "ended_at", "exit_code",
        "open_at_quit", "agent_title", "input_draft", "agent_status"}},
      {"team_members",
       {"id", "worktree", "kind", "role", "harness", "bot_id", "parent_id", "orchestrator", "task", "acceptance",
        "session_id", "expanded", "task_state", "dispatch_state", "execution_worktree", "notify_session",
        "start_when_released", "work_item_id"}},
      {"team_pairs", {"a", "b"}},
      {"team_dependencies", {"member_id", "depends_on"}},
      {"team_messages",
       {"id", "member_id", "kind", "body", "unread", "created_at", "from_member_id", "to_member_id", "work_item_id",
        "report_origin", "report_session"}},
      {"team_roles", {"name", "prompt"}},
      {"team_notes", {"worktree", "name", "content"}},
      {"team_note_members", {"worktree", "note", "member_id"}},
      {"team_turn_changes", {"message_id", "changes"}},
      {"team_queries",
       {"id", "worktree", "asker_id", "target_id", "state", "question", "answer", "report_asked", "created_at",
        "answered_at"}},
      {"team_work_history",
       {"id", "member_id", "owner_id", "origin", "role", "task", "acceptance", "team_worktree", "execution_worktree",
        "task_state"}},
      {"team_work_archived_reports", {"assignment_id", "id", "kind", "body", "created_at", "source_order"}},
      {"sidebar_icons", {"kind", "target_id", "png"}},
      {"remote_hosts", {"id", "label", "alias", "server_directory"}},
      {"remote_checkouts",
       {"id", "host_id", "path", "git_common_dir", "git_identity", "branch", "head", "linked_repo_id", "scope_id",
        "display_name"}},
      {"remote_registry_import", {"id"}},
  };
  // Lists every table in the file, so one that is missing from the map fails too, even SQLite's
  // own sqlite_sequence if a step began to use AUTOINCREMENT.
  auto tables = connection->prepare("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
  std::vector<std::string> found;
  while (tables->step().value_or(false)) found.push_back(tables->column<std::string>(0).value());
  std::vector<std::string> wanted;
  for (const auto& [table, columns] : expected) {
    wanted.push_back(table);
    EXPECT_EQ(column_names(*connection, table), columns) << table;
  }
  EXPECT_EQ(found, wanted);
}

TEST(AppDatabase, ReopeningAnUpToDateFileChangesNothing) {
  const fs::path path = make_temp_dir("db") / "app.db";
  // This result is dropped at once, so the second open meets a closed file, while the third meets
  // one that the second still holds open.
  ASSERT_TRUE(quarantine_corrupt_database(path).has_value());
  auto second = quarantine_corrupt_database(path);
  auto third = quarantine_corrupt_database(path);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ((*third)->lock()->user_version().value(), 25u);
  // The three entries are app.db, its -wal and its -shm; a file moved aside would raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 3);
}

TEST(AppDatabase, NewerSchemaIsRefusedAndTheFileLeftAsItWas) {
  const fs::path folder = make_temp_dir("db");
  const fs::path path = folder / "app.db";
  {
    auto connection = raw_open(path);
    // 26 is one above the supported 25, the smallest version that must be refused.
    exec(connection, "CREATE TABLE future (x); INSERT INTO future VALUES (1); PRAGMA user_version = 26;");
  }
  const std::string before = read_file(path);

  // Goes through the quarantine entry on purpose: a newer schema must come back as an error and
  // not be treated as damage.
  auto opened = quarantine_corrupt_database(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(fmt_database_error(opened.error()),
            "the app database was created by a newer version (schema 26, this build supports 25)");
  EXPECT_EQ(read_file(path), before);
  EXPECT_FALSE(fs::exists(path.string() + "-wal"));
  // A count of 1 rules out a journal, a companion file and a moved copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(AppDatabase, FileThatIsNoDatabaseIsMovedAsideWithItsCompanions) {
  const fs::path folder = make_temp_dir("db");
  const fs::path path = folder / "app.db";
  // The first 16 bytes are not SQLite's header, so the file goes straight to the renames without
  // being opened.
  write_file(path, std::string(4096, 'x'));
  write_file(path.string() + "-wal", "leftover log");

  auto opened = quarantine_corrupt_database(path, 1700000000);
  ASSERT_TRUE(opened.has_value()) << fmt_database_error(opened.error());
  EXPECT_EQ((*opened)->lock()->user_version().value(), 25u);
  EXPECT_EQ(read_file(folder / "app.db.corrupt-1700000000"), std::string(4096, 'x'));
  // The log has kept its content because SQLite never saw the pair; opening the file first could
  // have reset it.
  EXPECT_EQ(read_file(folder / "app.db.corrupt-1700000000-wal"), "leftover log");
  // There was no -shm to begin with, and the rename loop skips companions that are missing.
  EXPECT_FALSE(fs::exists(folder / "app.db.corrupt-1700000000-shm"));
}

// A database with enough rows to span many pages, checkpointed and closed.
void write_filled_database(const fs::path& path) {
  auto database = quarantine_corrupt_database(path);
  ASSERT_TRUE(database.has_value());
  auto connection = (*database)->lock();
  // Each path takes 51 to 54 bytes, so 3000 rows hold about 160 KB in paths alone, enough for
  // damage in the middle of the file to hit pages in use.
  for (int i = 0; i < 3000; ++i) {
    auto added = connection->execute("INSERT INTO repos (id, name, path, created_at) VALUES (?1, ?2, ?3, 1)",
                                     "id-" + std::to_string(i), "name", "/projects/" + std::string(40, 'p') + std::to_string(i));
    ASSERT_TRUE(added.has_value()) << added.error().message;
  }
  // Puts all rows into app.db itself. Rows still in the log could hide the damage that a test then
  // does to the main file.
  ASSERT_TRUE(connection->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
}

TEST(AppDatabase, DamagedDatabaseIsMovedAsideAndAFreshOneOpened) {
  struct Damage {
    std::string name;
    std::function<void(const fs::path&)> apply;
  };
  // Both kinds of damage leave the header at the start of the file whole, so has_foreign_header
  // lets them pass and the open or the quick check has to find them.
  const std::vector<Damage> damages = {
      {"truncated", [](const fs::path& path) { fs::resize_file(path, fs::file_size(path) / 2); }},
      {"zeroed pages",
       [](const fs::path& path) {
         // Opening for reading and writing keeps the content; std::ios::out alone would empty the
         // file.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         // The offset need not fall on a page boundary: with pages of 4096 bytes, 16384 zero bytes
         // cover at least three whole pages wherever they start.
         file.seekp(static_cast<std::streamoff>(fs::file_size(path) / 3));
         const std::string zeros(16384, '\0');
         file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
       }},
  };
  for (const auto& damage : damages) {
    const fs::path folder = make_temp_dir("db");
    const fs::path path = folder / "app.db";
    write_filled_database(path);
    damage.apply(path);
    // Read after the damage is done, so the comparison below shows that the failed attempt to use
    // the file did not alter it before the move.
    const std::string damaged = read_file(path);

    std::optional<fs::path> moved_to;
    auto opened = quarantine_corrupt_database(path, 1700000000, &moved_to);
    ASSERT_TRUE(opened.has_value()) << damage.name << ": " << fmt_database_error(opened.error());
    EXPECT_EQ(moved_to, folder / "app.db.corrupt-1700000000") << damage.name;
    EXPECT_EQ(read_file(folder / "app.db.corrupt-1700000000"), damaged) << damage.name;
    auto connection = (*opened)->lock();
    // The fresh file has the repos table but none of the 3000 rows: nothing is carried over from
    // the damaged one.
    EXPECT_EQ(connection->query_one<std::int64_t>("SELECT count(*) FROM repos").value(), 0) << damage.name;
    EXPECT_EQ(connection->query_one<std::string>("PRAGMA quick_check").value(), "ok") << damage.name;
  }
}

TEST(AppDatabase, SoundDatabaseIsKeptWhereItIsAndMadePrivate) {
  const fs::path folder = make_temp_dir("db");
  write_filled_database(folder / "app.db");
  // A new file already has mode 0600, so it is loosened here to give make_private something to do.
  fs::permissions(folder / "app.db", fs::perms(0644));
  std::optional<fs::path> moved_to;
  auto opened = quarantine_corrupt_database(folder / "app.db", &moved_to);
  ASSERT_TRUE(opened.has_value());
  // The optional is left untouched when no file is moved; open_app_database_connection relies on
  // this to decide whether to add a notice.
  EXPECT_FALSE(moved_to);
  EXPECT_EQ((*opened)->lock()->query_one<std::int64_t>("SELECT count(*) FROM repos").value(), 3000);
  EXPECT_EQ(fs::status(folder / "app.db").permissions() & fs::perms::all, fs::perms(0600)) << "left by an earlier build";
}

TEST(AppDatabase, ClockBeforeTheEpochStampsZero) {
  const fs::path folder = make_temp_dir("db");
  write_file(folder / "app.db", "plain text, not a database, long enough to have a header of sorts......");
  // The text has no SQLite header, so the file is moved, and the stamp of -5 is raised to 0, which
  // gives corrupt-0 and not corrupt--5.
  ASSERT_TRUE(quarantine_corrupt_database(folder / "app.db", -5).has_value());
  EXPECT_TRUE(fs::exists(folder / "app.db.corrupt-0"));
}

TEST(AppDatabase, OtherOpenFailuresMoveNothing) {
  const fs::path folder = make_temp_dir("db");
  fs::create_directories(folder / "app.db");  // a folder where the file belongs
  auto opened = quarantine_corrupt_database(folder / "app.db");
  ASSERT_FALSE(opened.has_value());
  // SQLite can't open a folder as a file, and the code it gives is neither SQLITE_NOTADB nor
  // SQLITE_CORRUPT, so the call returns before the renames.
  EXPECT_EQ(opened.error().kind, AppDatabaseError::Kind::Sqlite);
  EXPECT_TRUE(fmt_database_error(opened.error()).starts_with("app database error: ")) << fmt_database_error(opened.error());
  EXPECT_TRUE(fs::is_directory(folder / "app.db"));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(AppDatabase, FolderThatCannotBeCreatedIsNamed) {
  const fs::path folder = make_temp_dir("db");
  // A plain file in the middle of the path makes create_directories fail, so SQLite is never
  // reached. The text after the colon comes from the system, hence the comparison of the start
  // only.
  write_file(folder / "blocker", "a file where a folder should be");
  auto opened = quarantine_corrupt_database(folder / "blocker" / "data" / "app.db");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(fmt_database_error(opened.error())
                  .starts_with("could not prepare the app data directory " + (folder / "blocker" / "data").string() +
                               ": "));
}

TEST(SchemaMigrations, FailedStepKeepsEarlierStepsAndNamesItself) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    auto connection = database_at(path, 20);
    // Step 21 adds a column of this name itself, so having it already makes that step fail with
    // SQLite's duplicate column message.
    exec(connection, "ALTER TABLE terminal_sessions ADD COLUMN input_draft INTEGER");
  }
  auto opened = open_app_database(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(fmt_database_error(opened.error()), "migration to schema 21 failed: duplicate column name: input_draft");
  // raw_open reads the version without trying the steps again. It is still 20, so a failed step
  // does not advance the version.
  EXPECT_EQ(raw_open(path).user_version().value(), 20u);
}

TEST(SchemaMigrations, ReKeyingWorktreeNotesKeepsTheNewestRowPerPath) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    auto connection = database_at(path, 19);
    // At version 19 a row belongs to a repo and a path, so two repos can hold the same path. For
    // /wt the time 200 beats 100 and main stays; for /tie both have 50 and the r2 row stays;
    // /alone has no rival.
    exec(connection, R"(
      INSERT INTO repos (id, name, path, created_at) VALUES ('r1', 'one', '/r1', 1), ('r2', 'two', '/r2', 1);
      INSERT INTO worktree_meta VALUES ('r1', '/wt', 'main', 200), ('r2', '/wt', 'dev', 100),
                                       ('r1', '/tie', 'first', 50), ('r2', '/tie', 'second', 50),
                                       ('r1', '/alone', 'trunk', 7);
    )");
  }
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value()) << fmt_database_error(database.error());
  auto connection = (*database)->lock();
  auto rows = connection->prepare("SELECT path, base_ref, created_at FROM worktree_meta ORDER BY path");
  std::vector<std::string> found;
  while (rows->step().value_or(false)) {
    found.push_back(rows->column<std::string>(0).value() + "=" + rows->column<std::string>(1).value());
  }
  EXPECT_EQ(found, (std::vector<std::string>{"/alone=trunk", "/tie=second", "/wt=main"}));
}

TEST(SchemaMigrations, LinkedFolderCopiesAreRemovedAndHandAddedWorkMovesToTheRoot) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    auto connection = database_at(path, 19);
    // A linked_root_id marks a row that came from the linked folder. The copies sub and mirrored
    // go, and the root itself stays. The rows mine and hand have no mark but sit under sub, so
    // they move up to root. The rows plain and top lie outside the linked tree and do not change.
    exec(connection, R"(
      INSERT INTO folders (id, name, parent_id, created_at, source_path, linked_root_id)
        VALUES ('root', 'Linked', NULL, 1, '/src', 'root'),
               ('sub', 'Sub', 'root', 1, NULL, 'root'),
               ('mine', 'Mine', 'sub', 1, NULL, NULL),
               ('plain', 'Plain', NULL, 1, NULL, NULL);
      INSERT INTO repos (id, name, path, created_at, folder_id, linked_root_id)
        VALUES ('mirrored', 'm', '/src/m', 1, 'sub', 'root'),
               ('hand', 'h', '/h', 1, 'sub', NULL),
               ('top', 't', '/t', 1, 'plain', NULL);
    )");
  }
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value()) << fmt_database_error(database.error());
  auto connection = (*database)->lock();
  auto folders = connection->prepare("SELECT id || ':' || ifnull(parent_id, '-') FROM folders ORDER BY id");
  std::vector<std::string> found;
  while (folders->step().value_or(false)) found.push_back(folders->column<std::string>(0).value());
  EXPECT_EQ(found, (std::vector<std::string>{"mine:root", "plain:-", "root:-"}));
  auto repos = connection->prepare("SELECT id || ':' || ifnull(folder_id, '-') FROM repos ORDER BY id");
  found.clear();
  while (repos->step().value_or(false)) found.push_back(repos->column<std::string>(0).value());
  EXPECT_EQ(found, (std::vector<std::string>{"hand:root", "top:plain"}));
}

TEST(SchemaMigrations, OneMemberKeepsEachSession) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    auto connection = database_at(path, 18);
    // Three members share session s and two share t. For s the first, m1, keeps it although its
    // task is done; for t the later m5 keeps it because its dispatch is running. The others lose
    // session and dispatch state, and a running task becomes cancelled (m2, m4) while a pending
    // one stays pending (m3).
    exec(connection, R"(
      INSERT INTO team_members (id, worktree, kind, role, harness, session_id, task_state, dispatch_state)
        VALUES ('m1', '/w', 'agent', 'r', 'claude', 's', 'done', 'stopped'),
               ('m2', '/w', 'agent', 'r', 'claude', 's', 'running', 'stopped'),
               ('m3', '/w', 'agent', 'r', 'claude', 's', 'pending', NULL),
               ('m4', '/w', 'agent', 'r', 'claude', 't', 'running', 'stopped'),
               ('m5', '/w', 'agent', 'r', 'claude', 't', 'running', 'running');
    )");
  }
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value()) << fmt_database_error(database.error());
  auto connection = (*database)->lock();
  auto rows = connection->prepare(
      "SELECT id || ':' || ifnull(session_id, '-') || ':' || ifnull(task_state, '-') || ':' || "
      "ifnull(dispatch_state, '-') FROM team_members ORDER BY id");
  std::vector<std::string> found;
  while (rows->step().value_or(false)) found.push_back(rows->column<std::string>(0).value());
  EXPECT_EQ(found, (std::vector<std::string>{"m1:s:done:stopped", "m2:-:cancelled:-", "m3:-:pending:-",
                                             "m4:-:cancelled:-", "m5:t:running:running"}));
}

TEST(SchemaMigrations, RebuiltTeamTablesKeepTheirRowsAndFinalNames) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    auto connection = database_at(path, 11);
    // Version 11 has no task state yet. The later steps give pending to worker, which has a
    // parent, and leave it NULL for lead and bot, which have none.
    exec(connection, R"(
      INSERT INTO team_members (id, worktree, kind, role, harness, bot_id, parent_id) VALUES
        ('lead', '/w', 'agent', 'lead', 'claude', NULL, NULL),
        ('worker', '/w', 'agent', 'dev', 'codex', NULL, 'lead'),
        ('bot', '/w', 'bot', 'helper', NULL, 'b1', NULL);
      INSERT INTO team_pairs VALUES ('lead', 'worker');
    )");
  }
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value()) << fmt_database_error(database.error());
  auto connection = (*database)->lock();
  // Ordering by rowid shows that copying into the rebuilt table kept the order in which the
  // members were inserted.
  auto rows = connection->prepare("SELECT id || ':' || ifnull(task_state, '-') FROM team_members ORDER BY rowid");
  std::vector<std::string> found;
  while (rows->step().value_or(false)) found.push_back(rows->column<std::string>(0).value());
  EXPECT_EQ(found, (std::vector<std::string>{"lead:-", "worker:pending", "bot:-"}));
  EXPECT_EQ(connection->query_one<std::int64_t>("SELECT count(*) FROM team_pairs").value(), 1);
  // Deleting a member cascades through the renamed tables' foreign keys.
  exec(*connection, "DELETE FROM team_members WHERE id = 'worker'");
  // The pair goes with its member only if the foreign key points at the final table name and
  // enforcement is on for this connection.
  EXPECT_EQ(connection->query_one<std::int64_t>("SELECT count(*) FROM team_pairs").value(), 0);
  // The rebuilt tables had names ending in _next for a time. No stored statement may still mention
  // one, or its references would point at a table that no longer exists.
  EXPECT_EQ(connection->query_one<std::int64_t>(
                    "SELECT count(*) FROM sqlite_schema WHERE sql LIKE '%team_members_next%' OR sql LIKE "
                    "'%team_pairs_next%' OR sql LIKE '%team_messages_next%'")
                .value(),
            0);
}

TEST(SchemaMigrations, WorkHistoryStepRepairsStepsTakenInTheOtherOrder) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    // After this block the file claims version 23 but lacks the remote_ tables, so a later step
    // has to add what is missing, not trust the number alone.
    auto connection = database_at(path, 22);
    // The work-history step ran where the host-registry step belonged.
    ASSERT_TRUE(apply_migration(connection, 23, work_history_batch()).has_value());
  }
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value()) << fmt_database_error(database.error());
  auto connection = (*database)->lock();
  EXPECT_EQ(connection->user_version().value(), 25u);
  // Equal text means that the repaired file ends with the same schema as one built in the normal
  // order.
  EXPECT_EQ(schema_text(*connection), read_file(golden_schema_path()));
  for (const char* table : {"remote_hosts", "remote_checkouts", "remote_registry_import", "team_work_history"}) {
    EXPECT_TRUE(connection->query_one<std::int64_t>("SELECT 1 FROM sqlite_schema WHERE name = ?1", table)
                    .value()
                    .has_value())
        << table;
  }
}

TEST(SchemaMigrations, UnreadableVersionIsReported) {
  const fs::path path = make_temp_dir("db") / "app.db";
  {
    auto connection = raw_open(path);
    // SQLite stores this number as a signed value, so -1 can be written but does not fit the
    // unsigned version. That takes the SQLITE_MISMATCH branch, and the message speaks of the
    // version and not of a general database error.
    exec(connection, "PRAGMA user_version = -1");
  }
  auto opened = open_app_database(path);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(fmt_database_error(opened.error()).starts_with("could not read the schema version: "))
      << fmt_database_error(opened.error());
}

TEST(AppDatabase, SavedTerminalSessionsReadBack) {
  const fs::path path = make_temp_dir("db") / "app.db";
  auto database = open_app_database(path);
  ASSERT_TRUE(database.has_value());
  {
    // The block gives the lock back before load_terminal_session asks for the same one.
    auto connection = (*database)->lock();
    // Columns left out of the insert, such as command, are read as nullopt. The exit code of -1
    // checks that a negative value survives the round trip.
    exec(*connection, R"(
      INSERT INTO terminal_sessions (id, worktree_path, harness, shell, started_at, exit_code, open_at_quit)
        VALUES ('t1', '/w', 'claude', '/bin/sh', 42, -1, 1);
    )");
  }
  auto loaded = load_terminal_session(**database, "t1");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  const SavedTerminalSession& session = **loaded;
  EXPECT_EQ(session.worktree_path, "/w");
  EXPECT_EQ(session.harness, "claude");
  EXPECT_EQ(session.command, std::nullopt);
  EXPECT_EQ(session.started_at, 42);
  EXPECT_EQ(session.exit_code, -1);
  EXPECT_TRUE(session.open_at_quit);
  // An unknown id is a successful call with no session: value() would throw if it were an error.
  EXPECT_FALSE(load_terminal_session(**database, "t2").value().has_value());
  // The id is bound as a value, so its quotes are plain characters and match no row. Pasted into
  // the SQL text, it would make the condition true and return t1.
  EXPECT_FALSE(load_terminal_session(**database, "t1' OR '1'='1").value().has_value());
}

}  // namespace
}  // namespace tarn::persistence
