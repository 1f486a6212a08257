/*
 * Runs the sidebar's folder operations over two sources: records stored in the database, and
 * records mirrored from scans of linked directories, which are worked out on each call and stored
 * only by an unlink. Mirrored ids derive from the path text, so a directory keeps its id from call
 * to call. `folder_by_id` guards rename, move, delete and unlink, since it yields stored folders
 * only. Creating a linked folder, unlinking and rescanning hold the service's tree lock. The job
 * functions at the end connect these operations to the command entries.
 */
#include "workspace/folder_commands.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "core/git.hpp"
#include "ipc/command.hpp"
#include "workspace/linked_scan.hpp"
#include "workspace/name_rules.hpp"
#include "workspace/workspace_errors.hpp"
#include "workspace/workspace_store.hpp"

namespace tarn::workspace::workspace_commands {
namespace {

namespace fs = std::filesystem;
using error::AppError;
using tarn_core::git::lossy_utf8;

bool is_directory(const std::string& path) {
  // The error-code overload makes a missing or unreadable path count as no directory instead of
  // throwing.
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// True when `inner` equals `outer` or lies below it, by whole components.
bool within(const fs::path& inner, const fs::path& outer) {
  // Comparing components keeps `/a/bc` out of `/a/b`: `/` and `a` match, then `bc` differs from
  // `b`. Nothing is resolved here, so links and `..` must be gone from both paths beforehand.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

// Stored folders and projects are left out: a directory linked again after an
// unlink finds its old mirror there as ordinary items with the same ids.
LinkedListing mirrored_records(const Folder& root, const linked_folders::LinkedScan& scan,
                               const std::set<std::string>& exclusions, const std::set<std::string>& stored_paths,
                               const std::set<std::string>& stored_folder_ids) {
  LinkedListing listing;
  // Maps path text to folder id and starts with the root, so its direct children find a parent.
  // The root must be a linked folder, as its source path is read without a check.
  std::map<std::string, std::string> ids{{*root.source_path, root.id}};
  for (const auto& [path, parent] : scan.folders) {
    auto found = ids.find(lossy_utf8(parent));
    // Needs the scan to list a parent before its children. A folder whose parent is not known yet
    // is left out, and so is everything below it.
    if (found == ids.end()) continue;
    const std::string text = lossy_utf8(path);
    Folder folder;
    // Derived from the path alone, so an id the sidebar got from one listing still matches in the
    // next, and an unlink can store the folder under that same id.
    folder.id = linked_folders::name_based_id(text);
    folder.name = workspace_models::name_from_path(path);
    folder.parent_id = found->second;
    folder.source_path = text;
    folder.linked_root_id = root.id;
    // Registered even when the folder is already stored and will not be listed. A new project in
    // `/w/a` still finds its parent if `/w/a` was stored by an earlier unlink. It also has to
    // happen before the next line moves the folder away.
    ids.emplace(text, folder.id);
    if (!stored_folder_ids.contains(folder.id)) listing.folders.push_back(std::move(folder));
  }
  for (const auto& [path, parent] : scan.projects) {
    const std::string text = lossy_utf8(path);
    // Projects are matched by path, not by id, so a repository stored under any other id is not
    // shown a second time.
    if (exclusions.contains(text) || stored_paths.contains(text)) continue;
    auto found = ids.find(lossy_utf8(parent));
    if (found == ids.end()) continue;
    Repo repo;
    repo.id = linked_folders::name_based_id(text);
    repo.name = workspace_models::name_from_path(path);
    repo.path = text;
    repo.folder_id = found->second;
    repo.linked_root_id = root.id;
    listing.projects.push_back(std::move(repo));
  }
  return listing;
}

std::set<std::string> ids_of(const std::vector<Folder>& folders) {
  std::set<std::string> ids;
  for (const auto& folder : folders) ids.insert(folder.id);
  return ids;
}

// A database error fails the whole call, so no caller mirrors against a partial set and lists
// stored projects twice.
Result<std::set<std::string>> stored_project_paths(WorkspaceService& service) {
  auto repos = from_store(app_database::list_repos(service.db()));
  if (!repos) return std::unexpected(repos.error());
  std::set<std::string> paths;
  for (const auto& repo : *repos) paths.insert(repo.path);
  return paths;
}

// A count above 4294967295 is reported as that maximum instead of wrapping round to a small
// number.
std::uint32_t saturating_u32(std::size_t n) {
  return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(n);
}

}  // namespace

Result<LinkedListing> linked_listing(WorkspaceService& service) {
  auto stored = stored_project_paths(service);
  if (!stored) return std::unexpected(stored.error());
  auto folders = from_store(app_database::load_folders(service.db()));
  if (!folders) return std::unexpected(folders.error());
  // Taken from the same load the loop below walks, so the filter and the roots agree with each
  // other.
  const std::set<std::string> stored_ids = ids_of(*folders);
  LinkedListing listing;
  for (const auto& root : *folders) {
    if (!root.source_path) continue;
    auto scan = service.linked_scans().cached(*root.source_path, false);
    // A root without a usable scan adds nothing, and the other roots are still listed. One
    // unreadable directory must not empty the sidebar.
    if (!scan) continue;
    // Exclusions belong to one root, so they are loaded for each linked folder in turn.
    auto exclusions = from_store(app_database::linked_exclusions(service.db(), root.id));
    if (!exclusions) return std::unexpected(exclusions.error());
    auto mirrored = mirrored_records(root, *scan, *exclusions, *stored, stored_ids);
    std::move(mirrored.folders.begin(), mirrored.folders.end(), std::back_inserter(listing.folders));
    std::move(mirrored.projects.begin(), mirrored.projects.end(), std::back_inserter(listing.projects));
  }
  return listing;
}

Result<Folder> folder_by_id(WorkspaceService& service, const std::string& id) {
  auto stored = from_store(app_database::get_folder(service.db(), id));
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return std::move(**stored);
  // Built only after the stored lookup misses, because it goes through each linked folder. It
  // decides nothing but which error the caller gets.
  auto listing = linked_listing(service);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& folder : listing->folders) {
    if (folder.id == id) return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::Mirrored, {}}));
  }
  return std::unexpected(AppError::FolderNotFound{id});
}

Result<std::string> check_linkable_directory(WorkspaceService& service, const std::string& path) {
  struct stat st;
  // Follows symbolic links, so a link to a directory is accepted here and then resolved by
  // `canonical` below.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(AppError::PathNotFound{path});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(AppError::NotADirectory{path});
  std::error_code ec;
  const fs::path canonical = fs::canonical(path, ec);
  // The path can disappear between the two calls, which is then reported like a path that was
  // never there.
  if (ec) return std::unexpected(AppError::PathNotFound{path});
  const std::string text = lossy_utf8(canonical.string());
  // Any entry named `.git` counts, a plain file as in a git worktree included. `lstat` does not
  // follow links, so even a dangling one marks the directory as a repository.
  if (::lstat((canonical / ".git").c_str(), &st) == 0) {
    return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::IsRepository, text}));
  }
  auto folders = from_store(app_database::load_folders(service.db()));
  if (!folders) return std::unexpected(folders.error());
  for (const auto& folder : *folders) {
    if (!folder.source_path) continue;
    const fs::path linked(*folder.source_path);
    // Checked both ways: with `/w` linked, `/w/a` is refused, and with `/w/a` linked, `/w` is
    // refused. Equal paths are refused too. Otherwise one directory would be mirrored under two
    // roots with the same path-based ids.
    if (within(canonical, linked) || within(linked, canonical)) {
      return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::Overlaps, text}));
    }
  }
  return text;
}

Result<std::vector<Folder>> list_folders(WorkspaceService& service) {
  auto folders = from_store(app_database::load_folders(service.db()));
  if (!folders) return std::unexpected(folders.error());
  for (auto& folder : *folders) {
    // Set for linked folders only, since an ordinary folder has no directory that could be gone.
    if (folder.source_path) folder.missing = !is_directory(*folder.source_path);
  }
  auto listing = linked_listing(service);
  if (!listing) return std::unexpected(listing.error());
  // No folder appears twice, because mirroring has already left out the ids that are stored.
  std::move(listing->folders.begin(), listing->folders.end(), std::back_inserter(*folders));
  return std::move(*folders);
}

Result<Folder> create_folder(WorkspaceService& service, const std::string& name,
                             const std::optional<std::string>& parent_id,
                             const std::optional<std::string>& source_path) {
  auto trimmed = name_rules::validate_folder_name(name);
  if (!trimmed) return std::unexpected(AppError::InvalidName{trimmed.error()});
  if (parent_id) {
    // Also refuses a mirrored parent, so nothing is stored beneath a folder that exists only in a
    // scan.
    auto parent = folder_by_id(service, *parent_id);
    if (!parent) return std::unexpected(parent.error());
    // Keeps the tree two levels deep. A workspace without a parent may take a group, but that
    // group may not take another folder.
    if (parent->parent_id) return std::unexpected(AppError::FolderDepth{});
  }
  Folder folder;
  // Random, unlike the path-based ids of mirrored folders, so two folders may share a name.
  folder.id = linked_folders::random_id();
  folder.name = *trimmed;
  folder.parent_id = parent_id;
  // An ordinary folder has no directory to compare with the linked ones, so it is inserted without
  // the tree lock.
  if (!source_path) {
    if (auto stored = from_store(app_database::insert_folder(service.db(), folder)); !stored) {
      return std::unexpected(stored.error());
    }
    return folder;
  }
  // Held from the overlap check to the insert. Without it, two calls linking `/w` and `/w/a` at
  // the same time could both pass the check before either is stored.
  std::lock_guard tree(service.tree_lock());
  auto directory = check_linkable_directory(service, *source_path);
  if (!directory) return std::unexpected(directory.error());
  // Stores the resolved path, not the caller's text, because later overlap checks compare stored
  // paths by component.
  folder.source_path = *directory;
  // A linked root names itself as its root, the same id its mirrored contents carry.
  folder.linked_root_id = folder.id;
  if (auto stored = from_store(app_database::insert_folder(service.db(), folder)); !stored) {
    return std::unexpected(stored.error());
  }
  return folder;
}

Result<Folder> rename_folder(WorkspaceService& service, const std::string& folder_id, const std::string& name) {
  auto trimmed = name_rules::validate_folder_name(name);
  if (!trimmed) return std::unexpected(AppError::InvalidName{trimmed.error()});
  // Looked up before the update so that a mirrored or unknown id gets its own error.
  if (auto folder = folder_by_id(service, folder_id); !folder) return std::unexpected(folder.error());
  if (auto renamed = from_store(app_database::rename_folder(service.db(), folder_id, *trimmed)); !renamed) {
    return std::unexpected(renamed.error());
  }
  // Reads the folder back, so the answer holds what is stored and not what was sent.
  return folder_by_id(service, folder_id);
}

Result<void> move_folder(WorkspaceService& service, const std::string& folder_id,
                         const std::optional<std::string>& parent_id) {
  auto folder = folder_by_id(service, folder_id);
  if (!folder) return std::unexpected(folder.error());
  auto folders = from_store(app_database::load_folders(service.db()));
  if (!folders) return std::unexpected(folders.error());
  if (parent_id) {
    std::map<std::string, std::optional<std::string>> parents;
    for (const auto& f : *folders) parents.emplace(f.id, f.parent_id);
    // Walks from the new parent up to the top. Moving workspace W into its own group G visits G,
    // then W, which is the folder being moved, so it is a cycle. Moving a folder into itself stops
    // at the first step.
    std::optional<std::string> current = parent_id;
    std::size_t steps = 0;
    while (current) {
      // The step limit ends the walk even if stored parents already form a loop: with three
      // folders, a fourth visit can only be a repeat or an id that is not stored.
      if (*current == folder_id || steps == folders->size()) return std::unexpected(AppError::FolderCycle{});
      auto found = parents.find(*current);
      // An id that is not stored ends the walk without an error here; the parent lookup below
      // deals with it.
      current = found == parents.end() ? std::nullopt : found->second;
      ++steps;
    }
    // A top-level folder may not be put inside another, even when it is empty. This follows the
    // cycle check, so moving a workspace into its own group reports the cycle and not the depth.
    if (!folder->parent_id) return std::unexpected(AppError::FolderDepth{});
    auto parent = folder_by_id(service, *parent_id);
    if (!parent) return std::unexpected(parent.error());
    if (parent->parent_id) return std::unexpected(AppError::FolderDepth{});
  }
  // Without a parent the folder goes to the top level, which can break neither the depth nor the
  // cycle rule, so no check is needed.
  if (auto moved = from_store(app_database::set_folder_parent(service.db(), folder_id, parent_id)); !moved) {
    return std::unexpected(moved.error());
  }
  return {};
}

Result<void> delete_folder(WorkspaceService& service, const std::string& folder_id) {
  auto folder = folder_by_id(service, folder_id);
  if (!folder) return std::unexpected(folder.error());
  if (folder->source_path) {
    // `unlink_folder` takes the tree lock itself, so it is not held here. If the unlink fails, for
    // instance because the directory cannot be read, the folder is not deleted.
    if (auto unlinked = unlink_folder(service, folder_id); !unlinked) return unlinked;
  }
  auto deleted = from_store(app_database::delete_folder(service.db(), folder_id));
  if (!deleted) return std::unexpected(deleted.error());
  // Covers a folder that went away between the lookup above and this delete.
  if (!*deleted) return std::unexpected(AppError::FolderNotFound{folder_id});
  return {};
}

Result<void> set_folder_collapsed(WorkspaceService& service, const std::string& folder_id, bool collapsed) {
  auto stored = from_store(app_database::set_folder_collapsed(service.db(), folder_id, collapsed));
  if (!stored) return std::unexpected(stored.error());
  if (*stored) return {};
  // Reached only when no stored folder took the change; the listing then tells a mirrored id from
  // an unknown one.
  auto listing = linked_listing(service);
  if (!listing) return std::unexpected(listing.error());
  for (const auto& folder : listing->folders) {
    if (folder.id == folder_id) return {};
  }
  return std::unexpected(AppError::FolderNotFound{folder_id});
}

Result<void> unlink_folder(WorkspaceService& service, const std::string& folder_id) {
  // Covers everything from the lookup to dropping the scan, so no rescan or new link runs in
  // between.
  std::lock_guard tree(service.tree_lock());
  auto folder = folder_by_id(service, folder_id);
  if (!folder) return std::unexpected(folder.error());
  if (!folder->source_path) {
    return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::NotLinked, {}}));
  }
  const std::string& source = *folder->source_path;
  auto stored = stored_project_paths(service);
  if (!stored) return std::unexpected(stored.error());
  auto scan = service.linked_scans().cached(source, true);
  // An incomplete scan must not be stored: the contents it missed would be lost from the sidebar
  // once the folder is no longer linked. Nothing has been written at this point.
  if (!scan || scan->read_failed) {
    return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::CannotRead, source}));
  }
  auto exclusions = from_store(app_database::linked_exclusions(service.db(), folder->id));
  if (!exclusions) return std::unexpected(exclusions.error());
  auto folders = from_store(app_database::load_folders(service.db()));
  if (!folders) return std::unexpected(folders.error());
  // Uses the same function and filters as the listing, so the stored items keep the ids the
  // sidebar already knows, and items that are excluded or already stored are not added.
  const auto mirrored = mirrored_records(*folder, *scan, *exclusions, *stored, ids_of(*folders));
  auto unlinked = from_store(app_database::unlink_folder(service.db(), folder->id, mirrored.folders, mirrored.projects));
  if (!unlinked) return std::unexpected(unlinked.error());
  if (!*unlinked) return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::NotLinked, {}}));
  // Dropped only after the store has succeeded, so a failed unlink leaves the folder linked with
  // its scan still in place.
  service.linked_scans().take(source);
  return {};
}

Result<bool> rescan_linked_folder(WorkspaceService& service, const std::string& folder_id) {
  std::lock_guard tree(service.tree_lock());
  auto folder = folder_by_id(service, folder_id);
  if (!folder) return std::unexpected(folder.error());
  if (!folder->source_path) {
    return std::unexpected(AppError(LinkedFolderError{LinkedFolderError::Kind::NotLinked, {}}));
  }
  // Taking the old scan out of the cache does two things: it keeps a copy to compare with, and it
  // stops the next call from answering with that same scan.
  auto old = service.linked_scans().take(*folder->source_path);
  auto fresh = service.linked_scans().cached(*folder->source_path, true);
  // With no earlier entry there is nothing to compare, so this counts as unchanged. An entry that
  // holds no scan is different: then any scan that succeeds now is a change.
  if (!old) return false;
  if (!old->scan) return fresh.has_value();
  // There was a scan before and there is none now, so what can be shown has changed.
  if (!fresh) return true;
  return !(*old->scan == *fresh);
}

Result<LinkedFolderPreview> preview_linked_folder(WorkspaceService& service, const std::string& path) {
  auto directory = check_linkable_directory(service, path);
  if (!directory) return std::unexpected(directory.error());
  // Scans directly instead of through the service's cache, so a directory that is previewed and
  // never linked leaves no entry behind.
  const auto scan = linked_folders::scan_linked_directory(*directory);
  return LinkedFolderPreview{saturating_u32(scan.folders.size()), saturating_u32(scan.projects.size()),
                             scan.truncated};
}

// The folder commands; each runs as one job on the blocking pool.
namespace {

using Service = ipc::State<WorkspaceService>;
using OptionalText = std::optional<std::string>;

// The jobs only unwrap the ipc state, which lets the functions above take a plain reference and
// call each other. The service comes last in each parameter list, after the command's own
// arguments.
Result<std::vector<Folder>> list_folders_job(Service service) { return list_folders(*service); }
Result<Folder> create_folder_job(const std::string& name, const OptionalText& parent_id, const OptionalText& source_path,
                                 Service service) {
  return create_folder(*service, name, parent_id, source_path);
}
Result<LinkedFolderPreview> preview_linked_folder_job(const std::string& path, Service service) {
  return preview_linked_folder(*service, path);
}
Result<bool> rescan_linked_folder_job(const std::string& folder_id, Service service) {
  return rescan_linked_folder(*service, folder_id);
}
Result<void> unlink_folder_job(const std::string& folder_id, Service service) {
  return unlink_folder(*service, folder_id);
}
Result<Folder> rename_folder_job(const std::string& folder_id, const std::string& name, Service service) {
  return rename_folder(*service, folder_id, name);
}
Result<void> move_folder_job(const std::string& folder_id, const OptionalText& parent_id, Service service) {
  return move_folder(*service, folder_id, parent_id);
}
Result<void> delete_folder_job(const std::string& folder_id, Service service) {
  return delete_folder(*service, folder_id);
}
Result<void> set_folder_collapsed_job(const std::string& folder_id, bool collapsed, Service service) {
  return set_folder_collapsed(*service, folder_id, collapsed);
}

}  // namespace

// `constinit` has the entries built at compile time, so code that runs during static
// initialization elsewhere never sees a half-built one.
constinit const ipc::CommandEntry kListFoldersCommand =
    ipc::command<&list_folders_job>({.name = "list_folders", .run = ipc::RunMode::Blocking});
// `args` names the job's parameters in their declared order, without the service. A parameter
// added to or moved in the job needs the same change here.
constinit const ipc::CommandEntry kCreateFolderCommand = ipc::command<&create_folder_job>(
    {.name = "create_folder", .args = {"name", "parent_id", "source_path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kPreviewLinkedFolderCommand = ipc::command<&preview_linked_folder_job>(
    {.name = "preview_linked_folder", .args = {"path"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kRescanLinkedFolderCommand = ipc::command<&rescan_linked_folder_job>(
    {.name = "rescan_linked_folder",
     .args = {"folder_id"},
     .run = ipc::RunMode::Blocking,
     .doc = "Reads a linked folder's directory again, past the short cache. True when what is on disk changed."});
constinit const ipc::CommandEntry kUnlinkFolderCommand = ipc::command<&unlink_folder_job>(
    {.name = "unlink_folder", .args = {"folder_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kRenameFolderCommand = ipc::command<&rename_folder_job>(
    {.name = "rename_folder", .args = {"folder_id", "name"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kMoveFolderCommand = ipc::command<&move_folder_job>(
    {.name = "move_folder", .args = {"folder_id", "parent_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kDeleteFolderCommand = ipc::command<&delete_folder_job>(
    {.name = "delete_folder", .args = {"folder_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kSetFolderCollapsedCommand = ipc::command<&set_folder_collapsed_job>(
    {.name = "set_folder_collapsed", .args = {"folder_id", "collapsed"}, .run = ipc::RunMode::Blocking});

}  // namespace tarn::workspace::workspace_commands
