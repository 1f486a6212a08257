/*
 * Reads and writes the project, folder, exclusion and worktree base rows of the app database. An
 * operation locks the connection, then hands it to helpers that expect it locked: query_rows turns
 * rows into records through a reader function, and changed runs one write and tells whether it
 * touched a row. Operations with several writes open a transaction, and a return before its commit
 * undoes them all. SQLite errors leave as AppDatabaseError values. The path helpers at the end use
 * the file system, not the database.
 */
#include "workspace/workspace_store.hpp"

#include <chrono>
#include <filesystem>

#include "core/git.hpp"

namespace tarn::app_database {
namespace {

using tarn_core::sqlite::Connection;
using tarn_core::sqlite::Statement;
using workspace::Folder;
using workspace::Repo;

// The column order is fixed by repo_from_row, which reads by index. Callers append their own WHERE
// or ORDER BY.
constexpr std::string_view kRepoColumns = "SELECT id, name, path, folder_id FROM repos";
// Read by index in folder_from_row, so a new column belongs at the end, with a matching read
// there.
constexpr std::string_view kFolderColumns = "SELECT id, name, parent_id, collapsed, source_path FROM folders";

std::unexpected<AppDatabaseError> fail(tarn_core::sqlite::Error error) {
  return std::unexpected(AppDatabaseError::from_sqlite(std::move(error)));
}

// Only the four selected columns are filled; linked_root_id and missing keep their defaults, none
// and false. When several columns fail, the first in column order is reported.
StoreResult<Repo> repo_from_row(const Statement& row) {
  Repo repo;
  auto id = row.column<std::string>(0);
  auto name = row.column<std::string>(1);
  auto path = row.column<std::string>(2);
  // Read as optional because NULL is a valid value here: the project sits at the top level.
  auto folder = row.column<std::optional<std::string>>(3);
  if (!id) return fail(id.error());
  if (!name) return fail(name.error());
  if (!path) return fail(path.error());
  if (!folder) return fail(folder.error());
  repo.id = std::move(*id);
  repo.name = std::move(*name);
  repo.path = std::move(*path);
  repo.folder_id = std::move(*folder);
  return repo;
}

StoreResult<Folder> folder_from_row(const Statement& row) {
  Folder folder;
  auto id = row.column<std::string>(0);
  auto name = row.column<std::string>(1);
  auto parent = row.column<std::optional<std::string>>(2);
  auto collapsed = row.column<bool>(3);
  auto source = row.column<std::optional<std::string>>(4);
  if (!id) return fail(id.error());
  if (!name) return fail(name.error());
  if (!parent) return fail(parent.error());
  if (!collapsed) return fail(collapsed.error());
  if (!source) return fail(source.error());
  folder.id = std::move(*id);
  folder.name = std::move(*name);
  folder.parent_id = std::move(*parent);
  folder.collapsed = *collapsed;
  folder.source_path = std::move(*source);
  // Derived, not stored: a row with a source_path gets its own id here, and a plain folder keeps
  // none.
  if (folder.source_path) folder.linked_root_id = folder.id;  // a linked folder is its own root
  return folder;
}

// Runs a query and reads every row; the first row that fails ends it.
template <typename T, typename Read, typename... Args>
StoreResult<std::vector<T>> query_rows(Connection& conn, std::string_view sql, Read read, const Args&... args) {
  auto statement = conn.cached(sql);
  if (!statement) return fail(statement.error());
  if (auto bound = (*statement)->bind_all(args...); !bound) return fail(bound.error());
  std::vector<T> rows;
  for (;;) {
    // A step has three outcomes: an error, true with a row to read, or false at the end.
    auto row = (*statement)->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // The reader must copy what it needs now, since the next step moves the statement off this
    // row.
    auto value = read(**statement);
    if (!value) return std::unexpected(value.error());
    rows.push_back(std::move(*value));
  }
  return rows;
}

// SQLite counts the rows an UPDATE matched, not those whose value differs, so writing the value a
// row already holds still answers true. False therefore means that no row met the WHERE clause.
template <typename... Args>
StoreResult<bool> changed(Connection& conn, std::string_view sql, const Args&... args) {
  if (auto done = conn.execute(sql, args...); !done) return fail(done.error());
  return conn.changes() != 0;
}

}  // namespace

std::int64_t created_at_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

StoreResult<std::vector<Repo>> list_repos(AppDatabase& db) {
  auto conn = db.lock();
  // created_at has whole seconds, so rows made within the same second tie; rowid breaks the tie
  // and keeps the order stable.
  return query_rows<Repo>(*conn, std::string(kRepoColumns) + " ORDER BY created_at, rowid", repo_from_row);
}

StoreResult<std::optional<Repo>> get_repo(AppDatabase& db, const std::string& id) {
  auto conn = db.lock();
  auto rows = query_rows<Repo>(*conn, std::string(kRepoColumns) + " WHERE id = ?1", repo_from_row, id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Repo>();
  return std::optional<Repo>(std::move(rows->front()));
}

// A taken path is not an error: the stored row stays as it is and is answered with its own id and
// name. With id "a" stored at "/p", inserting id "b" at "/p" answers "a", so callers must go on
// with the returned record, not the one they passed. The conflict clause covers the path alone; a
// clash on another unique column still fails.
StoreResult<Repo> insert_repo(AppDatabase& db, const Repo& repo) {
  auto conn = db.lock();
  auto tx = conn->transaction();
  if (!tx) return fail(tx.error());
  if (auto done = conn->execute(
          "INSERT INTO repos (id, name, path, folder_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
          "ON CONFLICT(path) DO NOTHING",
          repo.id, repo.name, repo.path, repo.folder_id, created_at_now());
      !done) {
    return fail(done.error());
  }
  // Looked up by path, not id, because after a conflict the passed id is not the stored one.
  auto rows = query_rows<Repo>(*conn, std::string(kRepoColumns) + " WHERE path = ?1", repo_from_row, repo.path);
  if (!rows) return std::unexpected(rows.error());
  // Returns before the commit, so the insert is undone as well.
  if (rows->empty()) return fail({1, "the inserted project could not be read back"});
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return std::move(rows->front());
}

StoreResult<bool> delete_repo(AppDatabase& db, const std::string& id) {
  auto conn = db.lock();
  return changed(*conn, "DELETE FROM repos WHERE id = ?1", id);
}

StoreResult<bool> set_repo_folder(AppDatabase& db, const std::string& id, const std::optional<std::string>& folder_id) {
  auto conn = db.lock();
  return changed(*conn, "UPDATE repos SET folder_id = ?2 WHERE id = ?1", id, folder_id);
}

StoreResult<void> adopt_linked_repo(AppDatabase& db, const Repo& mirrored, const std::string& root_id,
                                    const std::optional<std::string>& folder_id) {
  auto conn = db.lock();
  auto tx = conn->transaction();
  if (!tx) return fail(tx.error());
  // The folder comes from the folder_id argument; mirrored.folder_id is not used. There is no
  // conflict clause, unlike in insert_repo, so a stored path ends the call before the exclusion is
  // written.
  if (auto done = conn->execute("INSERT INTO repos (id, name, path, folder_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                                mirrored.id, mirrored.name, mirrored.path, folder_id, created_at_now());
      !done) {
    return fail(done.error());
  }
  // OR IGNORE lets the call succeed when this exclusion is already there.
  if (auto done = conn->execute("INSERT OR IGNORE INTO linked_exclusions (root_id, path) VALUES (?1, ?2)", root_id,
                                mirrored.path);
      !done) {
    return fail(done.error());
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return {};
}

StoreResult<std::vector<Folder>> load_folders(AppDatabase& db) {
  auto conn = db.lock();
  return query_rows<Folder>(*conn, std::string(kFolderColumns) + " ORDER BY created_at, rowid", folder_from_row);
}

StoreResult<std::optional<Folder>> get_folder(AppDatabase& db, const std::string& id) {
  auto conn = db.lock();
  auto rows = query_rows<Folder>(*conn, std::string(kFolderColumns) + " WHERE id = ?1", folder_from_row, id);
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::optional<Folder>();
  return std::optional<Folder>(std::move(rows->front()));
}

// linked_root_id and missing are not written. A folder stored with a source_path reads back as a
// linked folder, with its own id as root.
StoreResult<void> insert_folder(AppDatabase& db, const Folder& folder) {
  auto conn = db.lock();
  if (auto done = conn->execute(
          "INSERT INTO folders (id, name, parent_id, collapsed, source_path, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
          folder.id, folder.name, folder.parent_id, folder.collapsed, folder.source_path, created_at_now());
      !done) {
    return fail(done.error());
  }
  return {};
}

StoreResult<bool> rename_folder(AppDatabase& db, const std::string& id, const std::string& name) {
  auto conn = db.lock();
  return changed(*conn, "UPDATE folders SET name = ?2 WHERE id = ?1", id, name);
}

StoreResult<bool> set_folder_parent(AppDatabase& db, const std::string& id, const std::optional<std::string>& parent) {
  auto conn = db.lock();
  return changed(*conn, "UPDATE folders SET parent_id = ?2 WHERE id = ?1", id, parent);
}

StoreResult<bool> set_folder_collapsed(AppDatabase& db, const std::string& id, bool collapsed) {
  auto conn = db.lock();
  return changed(*conn, "UPDATE folders SET collapsed = ?2 WHERE id = ?1", id, collapsed);
}

// Removes one level of the tree and keeps its contents. If B lies in A and holds folder C and a
// project, deleting B puts both directly in A; if B was at the top level, both move there. Only
// direct children are rewritten, as deeper ones still point to parents that remain.
StoreResult<bool> delete_folder(AppDatabase& db, const std::string& id) {
  auto conn = db.lock();
  auto tx = conn->transaction();
  if (!tx) return fail(tx.error());
  // The parent is read first, since it is where the contents go and is lost with the row.
  auto statement = conn->cached("SELECT parent_id FROM folders WHERE id = ?1");
  if (!statement) return fail(statement.error());
  if (auto bound = (*statement)->bind_all(id); !bound) return fail(bound.error());
  auto row = (*statement)->step();
  if (!row) return fail(row.error());
  if (!*row) return false;  // the transaction rolls back on leaving
  // Copied out before the reset below, after which the row can't be read. The outer result tells
  // whether the read worked, the inner optional whether there is a parent.
  auto parent = (*statement)->column<std::optional<std::string>>(0);
  if (!parent) return fail(parent.error());
  (*statement)->reset();
  const std::string_view steps[] = {
      "UPDATE folders SET parent_id = ?2 WHERE parent_id = ?1",
      "UPDATE repos SET folder_id = ?2 WHERE folder_id = ?1",
  };
  for (auto sql : steps) {
    // An empty parent is bound as NULL, which moves the contents to the top level.
    if (auto done = conn->execute(sql, id, *parent); !done) return fail(done.error());
  }
  if (auto done = conn->execute("DELETE FROM linked_exclusions WHERE root_id = ?1", id); !done) return fail(done.error());
  if (auto done = conn->execute("DELETE FROM folders WHERE id = ?1", id); !done) return fail(done.error());
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return true;
}

// Makes a linked folder an ordinary one by storing as rows what it had mirrored. The caller
// supplies those folders and projects with their ids and parents already set.
StoreResult<bool> unlink_folder(AppDatabase& db, const std::string& root_id, std::span<const Folder> folders,
                                std::span<const Repo> projects) {
  auto conn = db.lock();
  auto tx = conn->transaction();
  if (!tx) return fail(tx.error());
  // One time for the whole batch, so these rows tie on created_at and list by rowid.
  const std::int64_t now = created_at_now();
  // Both the change and the test: the IS NOT NULL condition makes it touch no row for an unknown
  // or plain folder, and the call then ends before anything is inserted.
  auto cleared = changed(*conn, "UPDATE folders SET source_path = NULL WHERE id = ?1 AND source_path IS NOT NULL", root_id);
  if (!cleared) return std::unexpected(cleared.error());
  if (!*cleared) return false;
  for (const auto& folder : folders) {
    // Stored expanded and without a source_path, whatever the record holds, so these folders read
    // back as plain ones with no linked root.
    if (auto done = conn->execute(
            "INSERT INTO folders (id, name, parent_id, collapsed, source_path, created_at) VALUES (?1, ?2, ?3, 0, NULL, ?4)",
            folder.id, folder.name, folder.parent_id, now);
        !done) {
      return fail(done.error());
    }
  }
  for (const auto& repo : projects) {
    // A project already stored at this path keeps its row, id and folder, and the rest of the
    // batch goes on.
    if (auto done = conn->execute(
            "INSERT INTO repos (id, name, path, folder_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(path) DO NOTHING",
            repo.id, repo.name, repo.path, repo.folder_id, now);
        !done) {
      return fail(done.error());
    }
  }
  // The folder has no directory any more, so its exclusions go in the same transaction.
  if (auto done = conn->execute("DELETE FROM linked_exclusions WHERE root_id = ?1", root_id); !done) {
    return fail(done.error());
  }
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return true;
}

StoreResult<std::set<std::string>> linked_exclusions(AppDatabase& db, const std::string& root_id) {
  auto conn = db.lock();
  auto rows = query_rows<std::string>(
      *conn, "SELECT path FROM linked_exclusions WHERE root_id = ?1",
      [](const Statement& row) -> StoreResult<std::string> {
        auto path = row.column<std::string>(0);
        if (!path) return fail(path.error());
        return std::move(*path);
      },
      root_id);
  if (!rows) return std::unexpected(rows.error());
  return std::set<std::string>(rows->begin(), rows->end());
}

StoreResult<void> add_linked_exclusion(AppDatabase& db, const std::string& root_id, const std::string& path) {
  auto conn = db.lock();
  if (auto done = conn->execute("INSERT OR IGNORE INTO linked_exclusions (root_id, path) VALUES (?1, ?2)", root_id, path);
      !done) {
    return fail(done.error());
  }
  return {};
}

// Keys are the path text exactly as recorded; worktree_info finds a base ref only by an equal
// string.
StoreResult<std::map<std::string, std::string>> list_worktree_meta(AppDatabase& db) {
  auto conn = db.lock();
  using Row = std::pair<std::string, std::string>;
  auto rows = query_rows<Row>(*conn, "SELECT path, base_ref FROM worktree_meta", [](const Statement& row) -> StoreResult<Row> {
    auto path = row.column<std::string>(0);
    auto base = row.column<std::string>(1);
    if (!path) return fail(path.error());
    if (!base) return fail(base.error());
    return Row(std::move(*path), std::move(*base));
  });
  if (!rows) return std::unexpected(rows.error());
  return std::map<std::string, std::string>(rows->begin(), rows->end());
}

StoreResult<void> record_worktree_base(AppDatabase& db, const std::string& path, const std::string& base_ref) {
  auto conn = db.lock();
  // `excluded` is SQLite's name for the row that could not be inserted. Recording "main" and then
  // "dev" for one path leaves a single row with "dev".
  if (auto done = conn->execute(
          "INSERT INTO worktree_meta (path, base_ref, created_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(path) DO UPDATE SET base_ref = excluded.base_ref",
          path, base_ref, created_at_now());
      !done) {
    return fail(done.error());
  }
  return {};
}

StoreResult<void> delete_worktree_meta(AppDatabase& db, const std::string& path) {
  auto conn = db.lock();
  // Succeeds whether or not a row existed; unlike delete_repo, it does not tell which.
  if (auto done = conn->execute("DELETE FROM worktree_meta WHERE path = ?1", path); !done) return fail(done.error());
  return {};
}

// Follows symbolic links and removes "." and "..": if "/l" links to "/data", an existing "/l/x"
// becomes "/data/x". Resolving needs the path to exist, so a deleted folder keeps its text as
// given.
std::string canonical_text(const std::string& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return tarn_core::git::lossy_utf8(path);
  return tarn_core::git::lossy_utf8(resolved.string());
}

// Only the stored paths are resolved here, so the caller must pass text that already went through
// canonical_text; "/l/x" from the example there would not match. Each project compared costs a
// file system lookup, up to the first match.
std::optional<Repo> find_project_by_path(std::span<const Repo> projects, const std::string& canonical_path) {
  for (const auto& repo : projects) {
    if (canonical_text(repo.path) == canonical_path) return repo;
  }
  return std::nullopt;
}

}  // namespace tarn::app_database
