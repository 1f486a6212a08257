#pragma once
// The workspace tables of app.db: stored projects, folders, linked-folder
// exclusions and worktree base refs. Each operation holds the connection
// for its whole run; several statements run in one transaction.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "persistence/app_database.hpp"
#include "workspace/workspace_models.hpp"

namespace tarn::app_database {

using persistence::AppDatabase;
using persistence::AppDatabaseError;
template <typename T>
using StoreResult = std::expected<T, AppDatabaseError>;

/// Now in whole Unix seconds, 0 before the epoch (the `created_at` value).
std::int64_t created_at_now();

/// Every stored project, in created_at then rowid order.
StoreResult<std::vector<workspace::Repo>> list_repos(AppDatabase& db);
/// The stored project with `id`, or none.
StoreResult<std::optional<workspace::Repo>> get_repo(AppDatabase& db, const std::string& id);
/// Inserts unless the path is taken; answers the row that holds the path.
StoreResult<workspace::Repo> insert_repo(AppDatabase& db, const workspace::Repo& repo);
/// Whether a row was deleted.
StoreResult<bool> delete_repo(AppDatabase& db, const std::string& id);
/// Whether a row changed; none puts the project at the top level.
StoreResult<bool> set_repo_folder(AppDatabase& db, const std::string& id, const std::optional<std::string>& folder_id);
/// Stores a mirrored project under its id in `folder_id` and excludes its path
/// from `root_id`, in one transaction; a path already stored fails it whole.
StoreResult<void> adopt_linked_repo(AppDatabase& db, const workspace::Repo& mirrored, const std::string& root_id,
                                    const std::optional<std::string>& folder_id);

/// Every stored folder, in created_at then rowid order.
StoreResult<std::vector<workspace::Folder>> load_folders(AppDatabase& db);
/// The stored folder with `id`, or none.
StoreResult<std::optional<workspace::Folder>> get_folder(AppDatabase& db, const std::string& id);
StoreResult<void> insert_folder(AppDatabase& db, const workspace::Folder& folder);
/// Whether a row changed.
StoreResult<bool> rename_folder(AppDatabase& db, const std::string& id, const std::string& name);
StoreResult<bool> set_folder_parent(AppDatabase& db, const std::string& id, const std::optional<std::string>& parent);
StoreResult<bool> set_folder_collapsed(AppDatabase& db, const std::string& id, bool collapsed);
/// Moves the folder's children and projects to its parent, drops its
/// exclusions and row; false when it did not exist.
StoreResult<bool> delete_folder(AppDatabase& db, const std::string& id);
/// Clears the root's directory and stores its mirrored contents; false (and
/// nothing stored) when the folder was not linked.
StoreResult<bool> unlink_folder(AppDatabase& db, const std::string& root_id, std::span<const workspace::Folder> folders,
                                std::span<const workspace::Repo> projects);

/// The paths excluded from a linked folder.
StoreResult<std::set<std::string>> linked_exclusions(AppDatabase& db, const std::string& root_id);
StoreResult<void> add_linked_exclusion(AppDatabase& db, const std::string& root_id, const std::string& path);

/// Worktree path to the base ref it was created from.
StoreResult<std::map<std::string, std::string>> list_worktree_meta(AppDatabase& db);
/// Records or replaces a base ref; an existing row keeps its created_at.
StoreResult<void> record_worktree_base(AppDatabase& db, const std::string& path, const std::string& base_ref);
StoreResult<void> delete_worktree_meta(AppDatabase& db, const std::string& path);

/// The canonical form of a path as text: resolved by the file system, or
/// the path unchanged when it cannot be resolved.
std::string canonical_text(const std::string& path);
/// The first project whose path, made canonical, equals `canonical_path`.
std::optional<workspace::Repo> find_project_by_path(std::span<const workspace::Repo> projects,
                                                    const std::string& canonical_path);

}  // namespace tarn::app_database
