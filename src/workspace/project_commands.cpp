/*
 * Lists, adds, creates, removes and moves projects, and registers these actions as commands. A
 * project comes from one of three places: a stored row, a scan of a linked folder, or the SSH
 * registry, and each action picks its path by that origin. Mirrored projects have no row, so
 * removing one records an exclusion and moving one adopts it into the store. Adding, creating and
 * moving a local project hold the tree lock from the folder check to the write; the helpers they
 * call do not take it themselves.
 */
#include "workspace/project_commands.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/git.hpp"
#include "core/log.hpp"
#include "core/worktree_manager.hpp"
#include "ipc/command.hpp"
#include "workspace/linked_scan.hpp"
#include "workspace/name_rules.hpp"
#include "remote/checkout_removal.hpp"
#include "workspace/sidebar_icons.hpp"
#include "workspace/ssh_projects.hpp"
#include "workspace/workspace_errors.hpp"
#include "workspace/workspace_store.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::workspace::workspace_commands {
namespace {

namespace fs = std::filesystem;
namespace wm = tarn_core::git::worktree_manager;
using error::AppError;

// The repository's worktrees, as add_repo reads them: a folder outside any
// repository is notAGitRepo, any other git failure is git.
Result<std::vector<wm::WorktreeEntry>> repository_worktrees(const std::string& path) {
  auto entries = wm::worktree_list(path);
  if (!entries) {
    if (entries.error().stderr_contains("not a git repository")) return std::unexpected(AppError::NotAGitRepo{path});
    return std::unexpected(AppError(entries.error()));
  }
  // Callers take the first entry without a check of their own, so an empty list must not get
  // through.
  if (entries->empty()) return std::unexpected(AppError::NotAGitRepo{path});
  return std::move(*entries);
}

// The folder a project stands for: the main worktree, where git finds it from
// its git folder, for a folder in a linked worktree; the chosen folder's own
// top otherwise, so a `.git` that links to a git folder elsewhere does not
// make that folder (or the one holding it) the project.
Result<std::string> project_folder(const std::string& path, const wm::WorktreeEntry& main) {
  // Git prints one line per option, in this order: top folder, git folder, common git folder.
  // Absolute paths are requested because the last two are compared as text below.
  auto places = tarn_core::git::read_text(
      path, {"rev-parse", "--path-format=absolute", "--show-toplevel", "--git-dir", "--git-common-dir"});
  if (!places) return std::unexpected(AppError(places.error()));
  std::vector<std::string> lines;
  // Splits on newlines; a final newline leaves an empty rest and adds no extra line.
  for (std::string_view rest = *places; !rest.empty();) {
    const auto end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  // A path that itself contains a newline yields more than three lines and is refused here too.
  if (lines.size() != 3) return std::unexpected(AppError::NotAGitRepo{path});
  // The two git folders differ only in a linked worktree. For /src/wt added to /src/app they are
  // /src/app/.git/worktrees/wt and /src/app/.git, so the main path /src/app is returned. In a
  // submodule they are equal and its own top folder is used.
  return lines[1] == lines[2] ? lines[0] : main.path;
}

}  // namespace

// Stored projects come first, then the mirrored ones; a failure of either source fails the whole
// call. SSH projects are left to list_repos.
Result<std::vector<Repo>> list_projects(WorkspaceService& service) {
  auto stored = from_store(app_database::list_repos(service.db()));
  if (!stored) return std::unexpected(stored.error());
  auto listing = linked_listing(service);
  if (!listing) return std::unexpected(listing.error());
  std::move(listing->projects.begin(), listing->projects.end(), std::back_inserter(*stored));
  return std::move(*stored);
}

Result<Repo> project_by_id(WorkspaceService& service, const std::string& id) {
  auto stored = from_store(app_database::get_repo(service.db(), id));
  if (!stored) return std::unexpected(stored.error());
  // A stored row wins, and the linked folders are not consulted when there is one.
  if (*stored) return std::move(**stored);
  auto listing = linked_listing(service);
  if (!listing) return std::unexpected(listing.error());
  for (auto& repo : listing->projects) {
    if (repo.id == id) return std::move(repo);
  }
  return std::unexpected(AppError::RepoNotFound{id});
}

// No folder means the top level, which is always allowed. Otherwise the folder must exist and have
// at most one folder above it.
Result<void> check_project_folder(WorkspaceService& service, const std::optional<std::string>& folder_id) {
  if (!folder_id) return {};
  auto folder = folder_by_id(service, *folder_id);
  if (!folder) return std::unexpected(folder.error());
  if (folder->parent_id) {
    auto parent = from_store(app_database::get_folder(service.db(), *folder->parent_id));
    if (!parent) return std::unexpected(parent.error());
    // Looks only at stored folders: a parent without a row ends the check and the folder is
    // accepted.
    if (*parent && (*parent)->parent_id) return std::unexpected(AppError::FolderDepth{});
  }
  return {};
}

Result<Repo> add_project(WorkspaceService& service, const std::string& path,
                         const std::optional<std::string>& folder_id) {
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as not a
  // directory.
  if (!fs::is_directory(path, ec)) return std::unexpected(AppError::NotAGitRepo{path});
  auto entries = repository_worktrees(path);
  if (!entries) return std::unexpected(entries.error());
  // Git lists the main worktree first.
  const auto& main = entries->front();
  if (main.bare) return std::unexpected(AppError::BareRepo{});
  auto folder = project_folder(path, main);
  if (!folder) return std::unexpected(folder.error());

  auto projects = list_projects(service);
  if (!projects) return std::unexpected(projects.error());
  // A path already known, stored or mirrored, returns the existing project unchanged, and
  // folder_id is then ignored. The comparison uses the canonical path, and projects below linked
  // folders are part of the search.
  if (auto known = app_database::find_project_by_path(*projects, app_database::canonical_text(*folder))) {
    return std::move(*known);
  }
  Repo repo;
  // Stored projects get a random id, whereas mirrored ones have an id derived from their path.
  repo.id = linked_folders::random_id();
  repo.path = tarn_core::git::lossy_utf8(*folder);
  repo.name = workspace_models::name_from_path(*folder);
  repo.folder_id = folder_id;
  return from_store(app_database::insert_repo(service.db(), repo));
}

Result<std::vector<Repo>> list_repos(WorkspaceService& service) {
  auto local = list_projects(service);
  // Without a remote service the local result is final, and a local failure is passed on as it is.
  if (!local || !service.remote()) return local;
  // A registry that cannot be read leaves the local projects listed.
  auto remote = projects::list_remote_projects(*service.remote(), *local);
  if (!remote) {
    tarn_core::log::warn(kLogTarget, "Could not list SSH projects: {}", remote.error());
    return local;
  }
  std::move(remote->ssh_projects.begin(), remote->ssh_projects.end(), std::back_inserter(*local));
  return local;
}

Result<Repo> add_repo(WorkspaceService& service, const std::string& path, const std::optional<std::string>& folder_id) {
  // Held across the check and the insert, so another command that takes this lock cannot change
  // the folder in between.
  std::lock_guard tree(service.tree_lock());
  if (auto checked = check_project_folder(service, folder_id); !checked) return std::unexpected(checked.error());
  return add_project(service, path, folder_id);
}

Result<Repo> create_project(WorkspaceService& service, const std::string& parent_path, const std::string& name,
                            const std::optional<std::string>& folder_id) {
  std::lock_guard tree(service.tree_lock());
  // Folder, name and parent are all checked before mkdir, so a refusal here leaves nothing on
  // disk.
  if (auto checked = check_project_folder(service, folder_id); !checked) return std::unexpected(checked.error());
  auto trimmed = name_rules::validate_project_name(name);
  if (!trimmed) return std::unexpected(AppError::InvalidName{trimmed.error()});
  struct stat st;
  // Any failure of stat is reported as a missing path, including a parent that may not be
  // searched.
  if (::stat(parent_path.c_str(), &st) != 0) return std::unexpected(AppError::PathNotFound{parent_path});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(AppError::NotADirectory{parent_path});

  const fs::path directory = fs::path(parent_path) / *trimmed;
  const std::string directory_text = tarn_core::git::lossy_utf8(directory.string());
  // mkdir itself detects an existing entry, so there is no gap between a test and the creation.
  // The umask narrows the mode.
  if (::mkdir(directory.c_str(), 0777) != 0) {
    // Saved at once, because later calls may overwrite errno.
    const int err = errno;
    if (err == EEXIST) return std::unexpected(AppError::AlreadyExists{directory_text});
    return std::unexpected(AppError::CreateFailed{std::error_code(err, std::system_category()), directory_text});
  }
  if (auto init = tarn_core::git::output_text(directory, {"init", "--quiet"}); !init) {
    ::rmdir(directory.c_str());  // only when still empty
    return std::unexpected(AppError(init.error()));
  }
  auto repo = add_project(service, directory.string(), folder_id);
  if (!repo) return repo;
  // If the parent lies inside a linked folder, add_project may find the new repository already
  // mirrored and return it in its folder on disk. Adoption then moves it to the folder asked for.
  // If both folders are the same, it stays mirrored.
  if (repo->linked_root_id && repo->folder_id != folder_id) {
    if (auto adopted = from_store(app_database::adopt_linked_repo(service.db(), *repo, *repo->linked_root_id, folder_id));
        !adopted) {
      return std::unexpected(adopted.error());
    }
    // Brings the returned copy in line with what adoption stored, without reading it again.
    repo->folder_id = folder_id;
    repo->linked_root_id.reset();
  }
  return repo;
}

Result<void> remove_repo(WorkspaceService& service, const std::string& repo_id) {
  // SSH projects live in the registry and not in the project table, so they are handled first and
  // never reach the local lookup.
  if (worktree_target::is_ssh_project(repo_id)) {
    if (!service.remote()) return std::unexpected(worktree_target::ssh_unavailable());
    auto local = list_projects(service);
    if (!local) return std::unexpected(local.error());
    if (auto forgotten = remote::registry::forget_project(*service.remote(), repo_id, projects::project_ids(*local));
        !forgotten) {
      return std::unexpected(remote_failure(std::move(forgotten.error())));
    }
    sidebar_icons::remove_unused_icon(service.db(), SidebarIconKind::Project, repo_id);
    return {};
  }
  auto repo = project_by_id(service, repo_id);
  if (!repo) return std::unexpected(repo.error());
  // There is no row to delete, and the next scan would list the repository again, so its path is
  // excluded under its linked root instead.
  if (repo->linked_root_id) {
    if (auto excluded = from_store(app_database::add_linked_exclusion(service.db(), *repo->linked_root_id, repo->path));
        !excluded) {
      return excluded;
    }
  } else if (auto deleted = from_store(app_database::delete_repo(service.db(), repo->id)); !deleted) {
    return std::unexpected(deleted.error());
  }
  // Clears the data kept per worktree path, the main worktree included. If git cannot list the
  // worktrees, for example because the directory is gone, this step is skipped and the removal
  // still succeeds.
  if (auto entries = tarn_core::git::worktree_manager::worktree_list(repo->path)) {
    for (const auto& entry : *entries) {
      if (auto dropped = from_store(app_database::delete_worktree_meta(service.db(), tarn_core::git::lossy_utf8(entry.path)));
          !dropped) {
        return dropped;
      }
    }
  }
  service.project_worktrees().drop_project(repo->id);
  sidebar_icons::remove_unused_icon(service.db(), SidebarIconKind::Project, repo->id);
  return {};
}

Result<void> move_repo(WorkspaceService& service, const std::string& repo_id,
                       const std::optional<std::string>& folder_id) {
  if (worktree_target::is_ssh_project(repo_id)) {
    if (auto checked = check_project_folder(service, folder_id); !checked) return checked;
    if (!service.remote()) return std::unexpected(worktree_target::ssh_unavailable());
    auto local = list_projects(service);
    if (!local) return std::unexpected(local.error());
    if (auto placed =
            remote::registry::set_project_scope(*service.remote(), repo_id, folder_id, projects::project_ids(*local));
        !placed) {
      return std::unexpected(remote_failure(std::move(placed.error())));
    }
    return {};
  }
  // Taken before the lookup, so the project's origin and the target folder are still as checked
  // when the change is written.
  std::lock_guard tree(service.tree_lock());
  auto repo = project_by_id(service, repo_id);
  if (!repo) return std::unexpected(repo.error());
  if (auto checked = check_project_folder(service, folder_id); !checked) return checked;
  if (!repo->linked_root_id) {
    auto changed = from_store(app_database::set_repo_folder(service.db(), repo->id, folder_id));
    if (!changed) return std::unexpected(changed.error());
    // False means that no row was changed, so the project vanished after the lookup.
    if (!*changed) return std::unexpected(AppError::RepoNotFound{repo_id});
    return {};
  }
  // A mirrored project becomes a stored one in the new folder and leaves its linked root.
  return from_store(app_database::adopt_linked_repo(service.db(), *repo, *repo->linked_root_id, folder_id));
}

// The commands of the project list; each runs as one job on the blocking pool.
namespace {

using Service = ipc::State<WorkspaceService>;

// These wrappers give each command a signature of plain arguments followed by the service, and
// forward to the function that does the work.
Result<std::vector<Repo>> list_repos_job(Service service) { return list_repos(*service); }
Result<Repo> add_repo_job(const std::string& path, const std::optional<std::string>& folder_id, Service service) {
  return add_repo(*service, path, folder_id);
}
Result<Repo> create_project_job(const std::string& parent_path, const std::string& name,
                                const std::optional<std::string>& folder_id, Service service) {
  return create_project(*service, parent_path, name, folder_id);
}
Result<void> remove_repo_job(const std::string& repo_id, Service service) { return remove_repo(*service, repo_id); }
Result<void> move_repo_job(const std::string& repo_id, const std::optional<std::string>& folder_id, Service service) {
  return move_repo(*service, repo_id, folder_id);
}

}  // namespace

// constinit demands constant initialization, so the entries are ready before any dynamic
// initializer runs.
constinit const ipc::CommandEntry kListReposCommand =
    ipc::command<&list_repos_job>({.name = "list_repos", .run = ipc::RunMode::Blocking});
// The names in args follow the order of the job's parameters; the service parameter is not listed
// among them.
constinit const ipc::CommandEntry kAddRepoCommand =
    ipc::command<&add_repo_job>({.name = "add_repo", .args = {"path", "folder_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kCreateProjectCommand = ipc::command<&create_project_job>(
    {.name = "create_project", .args = {"parent_path", "name", "folder_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kRemoveRepoCommand =
    ipc::command<&remove_repo_job>({.name = "remove_repo", .args = {"repo_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kMoveRepoCommand = ipc::command<&move_repo_job>(
    {.name = "move_repo", .args = {"repo_id", "folder_id"}, .run = ipc::RunMode::Blocking});

}  // namespace tarn::workspace::workspace_commands
