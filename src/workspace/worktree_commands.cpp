/*
 * Lists, creates and removes git worktrees for a project and reports the refs a new one can start
 * from. Each public entry point first decides between the SSH functions and the local ones by
 * looking at the project id or, for removal, the worktree path. The local functions look the
 * project up, let git do the work, and then bring two records into line: the service's in-memory
 * set of paths per project and the stored base ref per path. Git goes first, so an error from the
 * store can arrive after the worktree has already been made or removed. The command entries at the
 * end wrap these functions as blocking jobs.
 */
#include "workspace/worktree_commands.hpp"

#include <fmt/format.h>

#include <set>

#include "core/git.hpp"
#include "core/log.hpp"
#include "ipc/command.hpp"
#include "core/text_rules.hpp"
#include "workspace/name_rules.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/ssh_projects.hpp"
#include "workspace/workspace_errors.hpp"
#include "workspace/workspace_store.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::workspace::workspace_commands {
namespace {

namespace fs = std::filesystem;
namespace wm = tarn_core::git::worktree_manager;
using error::AppError;
using tarn_core::git::lossy_utf8;

Result<std::vector<wm::WorktreeEntry>> listed(const std::string& repo) {
  auto entries = wm::worktree_list(repo);
  if (!entries) return std::unexpected(AppError(entries.error()));
  return std::move(*entries);
}

// Equal by components; "a/b/" matches "a/b".
bool same_components(const fs::path& a, const fs::path& b) {
  auto strip = [](const fs::path& p) {
    std::vector<fs::path> parts;
    for (const auto& part : p) {
      // Iterating "a/b/" yields "a", "b" and an empty last part; dropping the empty part makes it
      // equal to "a/b".
      if (!part.empty()) parts.push_back(part);
    }
    return parts;
  };
  return strip(a) == strip(b);
}

// Compares real locations when both paths exist, so a symlink in one of them does not matter.
// canonical fails on a missing path, and then only the components are compared.
bool same_location(const fs::path& a, const fs::path& b) {
  std::error_code ea, eb;
  const auto ca = fs::canonical(a, ea);
  const auto cb = fs::canonical(b, eb);
  if (!ea && !eb) return ca == cb;
  return same_components(a, b);
}

// Returns the trimmed name, which callers must use from then on: "  feature/login " becomes
// "feature/login". Cheap checks run first, and git is asked only about names that pass them.
Result<std::string> checked_branch_name(const std::string& repo, const std::string& name) {
  const std::string trimmed(tarn_core::text::trim_unicode(name));
  if (trimmed.empty()) return std::unexpected(AppError::InvalidName{"the name is empty"});
  if (trimmed.size() > name_rules::kMaxNameLength) {
    return std::unexpected(AppError::InvalidName{fmt::format("the name is longer than {} characters", 100)});
  }
  const auto not_valid = [&] { return AppError::InvalidName{fmt::format("{} is not a valid branch name", trimmed)}; };
  // Refused here, before the name is handed to git: a leading "-" reads as an option, and "@{" is
  // git's syntax for reflog and upstream lookups.
  if (trimmed.starts_with('-') || trimmed.find("@{") != std::string::npos) return std::unexpected(not_valid());
  auto checked = wm::check_branch_name(repo, trimmed);
  if (!checked) return std::unexpected(AppError(checked.error()));
  if (*checked == wm::BranchName::Invalid) return std::unexpected(not_valid());
  return trimmed;
}

// The base a worktree starts from. The part after the first "/" reaches
// `git fetch`, so it may never look like an option.
Result<std::string> chosen_base(const std::string& repo, const std::optional<std::string>& base_ref) {
  if (base_ref) {
    const std::string trimmed(tarn_core::text::trim_unicode(*base_ref));
    // A blank base counts as none given and falls through to the repository's default.
    if (!trimmed.empty()) {
      const auto slash = trimmed.find('/');
      // For "origin/-q" the slash is at 6 and the character at 7 is "-", so it is refused. With
      // "origin/" the comparison starts at the end of the string, which compare allows, and finds
      // no match.
      const bool option_like =
          trimmed.starts_with('-') || (slash != std::string::npos && trimmed.compare(slash + 1, 1, "-") == 0);
      if (option_like) return std::unexpected(AppError::InvalidName{fmt::format("{} is not a valid ref", trimmed)});
      return trimmed;
    }
  }
  // The default is returned as git_worktree data gives it, without the option check above, so a
  // current branch called "--mirror" still works as a base.
  auto refs = wm::repo_refs(repo);
  if (!refs) return std::unexpected(AppError(refs.error()));
  return refs->default_base;
}

}  // namespace

// Reads git's list and the stored base refs before touching the service, so a failure in either
// leaves the remembered paths as they were.
Result<std::vector<WorktreeInfo>> list_project_worktrees(WorkspaceService& service, const std::string& project_id) {
  auto project = project_by_id(service, project_id);
  if (!project) return std::unexpected(project.error());
  auto entries = listed(project->path);
  if (!entries) return std::unexpected(entries.error());
  auto meta = from_store(app_database::list_worktree_meta(service.db()));
  if (!meta) return std::unexpected(meta.error());
  std::set<std::string> paths;
  std::vector<WorktreeInfo> infos;
  infos.reserve(entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // Git lists the main worktree first, so position 0 is what marks an entry as main.
    infos.push_back(workspace_models::worktree_info((*entries)[i], i == 0, *meta));
    paths.insert(infos.back().path);
  }
  // The whole set is replaced rather than merged, so a path that git no longer lists is forgotten
  // here.
  service.project_worktrees().replace(project->id, std::move(paths));
  return infos;
}

// For "/p/app" this gives "/p/app-worktrees", or "/w/app" when the worktrees folder is "/w". Only
// the path is computed; nothing is created on disk.
fs::path worktrees_root(const fs::path& project_path, const std::optional<fs::path>& worktrees_folder) {
  fs::path project = project_path;
  // "/p/app/" has an empty filename, which would leave the name blank; stepping to the parent
  // gives "/p/app".
  if (!project.has_filename() && project.has_parent_path()) project = project.parent_path();
  const std::string name = project.filename().string();
  if (worktrees_folder) return *worktrees_folder / name;
  // A root directory is its own parent, hence the comparison.
  const fs::path parent = project.has_parent_path() && project.parent_path() != project ? project.parent_path() : project;
  return parent / (name + "-worktrees");
}

// Name, folder and base are all settled before the fetch, so a refused request stops before git
// fetches or adds anything.
Result<WorktreeInfo> create_project_worktree(WorkspaceService& service, const std::string& project_id,
                                             const std::string& name, const std::optional<std::string>& base,
                                             const std::optional<fs::path>& worktrees_folder) {
  auto project = project_by_id(service, project_id);
  if (!project) return std::unexpected(project.error());
  const std::string& repo = project->path;
  auto branch = checked_branch_name(repo, name);
  if (!branch) return std::unexpected(branch.error());

  const std::string folder = name_rules::worktree_folder_name(*branch);
  // A valid branch name can still leave no usable characters for a folder. Without this check the
  // destination would be the worktrees root itself.
  if (folder.empty()) {
    return std::unexpected(AppError::InvalidName{fmt::format("{} cannot be used as a directory name", *branch)});
  }
  const fs::path destination = worktrees_root(repo, worktrees_folder) / folder;
  std::error_code ec;
  // Different branches can map to one folder name: "feature/login" and "feature-login-" both give
  // "feature-login". The second is refused here with the path in the message.
  if (fs::exists(destination, ec)) return std::unexpected(AppError::AlreadyExists{lossy_utf8(destination.string())});

  auto chosen = chosen_base(repo, base);
  if (!chosen) return std::unexpected(chosen.error());
  // No result is looked at, so a fetch that fails does not stop the creation; the add then works
  // from the refs already present.
  wm::fetch_base(repo, *chosen);
  if (auto added = wm::add_worktree(repo, *branch, destination, *chosen); !added) {
    // The destination was found free above, so this text from git is reported as a clash of branch
    // names.
    if (added.error().stderr_contains("already exists")) {
      return std::unexpected(AppError::AlreadyExists{fmt::format("branch {}", *branch)});
    }
    return std::unexpected(AppError(added.error()));
  }

  // From here on the worktree exists; a failure leaves it for the next listing.
  auto entries = listed(repo);
  if (!entries) return std::unexpected(entries.error());
  // Points into entries, which has to stay alive and unchanged until the return below.
  const wm::WorktreeEntry* made = nullptr;
  for (const auto& entry : *entries) {
    // The destination is built from the stored project path while the entry's path comes from git,
    // so the two may spell one folder differently.
    if (same_location(entry.path, destination)) {
      made = &entry;
      break;
    }
  }
  if (!made) return std::unexpected(AppError::WorktreeNotFound{lossy_utf8(destination.string())});
  // Git's spelling of the path is the key from here on. Removal builds its key from the listing in
  // the same way, so it finds the row written below.
  const std::string path_text = lossy_utf8(made->path);
  service.project_worktrees().add(project->id, path_text);
  if (auto recorded = from_store(app_database::record_worktree_base(service.db(), path_text, *chosen)); !recorded) {
    return std::unexpected(recorded.error());
  }
  // Read again after the write so that the returned info carries the base ref just recorded, as a
  // later listing would.
  auto meta = from_store(app_database::list_worktree_meta(service.db()));
  if (!meta) return std::unexpected(meta.error());
  return workspace_models::worktree_info(*made, false, *meta);
}

// Runs in a fixed order: find the entry, refuse what must stay, let git remove it, clear the two
// records, and last deal with the branch. Git will not delete a branch that is still checked out
// in a worktree, so the branch has to come last.
Result<RemoveWorktreeResult> remove_local_worktree(WorkspaceService& service, const std::string& project_id,
                                                   const std::string& worktree_path, bool force,
                                                   const std::optional<std::string>& merged_head) {
  auto project = project_by_id(service, project_id);
  if (!project) return std::unexpected(project.error());
  const std::string& repo = project->path;
  auto entries = listed(repo);
  if (!entries) return std::unexpected(entries.error());
  std::size_t index = entries->size();
  for (std::size_t i = 0; i < entries->size(); ++i) {
    // Compares text components only, because the folder of a prunable worktree is gone and could
    // not be resolved on disk.
    if (same_components((*entries)[i].path, worktree_path)) {
      index = i;
      break;
    }
  }
  if (index == entries->size()) return std::unexpected(AppError::WorktreeNotFound{worktree_path});
  // The first entry is the main worktree, and force makes no difference to this refusal.
  if (index == 0) return std::unexpected(AppError::CannotRemoveMainWorktree{});
  const wm::WorktreeEntry entry = (*entries)[index];
  // git removes a detached worktree without a word about the commits made
  // there, and no branch would hold them any more. A prune drops every
  // worktree whose folder is gone, so each of those is asked about.
  for (const auto& other : *entries) {
    // An ordinary removal affects the chosen entry alone. If that entry is prunable, every other
    // prunable one is checked too: removing "gone" is refused while a folderless "detached" holds
    // commits of its own.
    const bool goes = other.path == entry.path || (entry.prunable && other.prunable);
    // An entry on a branch keeps its commits through that branch, and one without a head has no
    // commit to ask about.
    if (!goes || other.branch || !other.head) continue;
    if (auto orphan = wm::on_no_branch(repo, *other.head); orphan && *orphan) {
      return std::unexpected(AppError::ChangeRefused{fmt::format(
          "the worktree {} is on commits that no branch holds, and removing it would lose them; "
          "create a branch for them first",
          lossy_utf8(other.path))});
    }
  }

  // Pruning works on the whole repository and takes no path, and force has no part in it.
  auto removed = entry.prunable ? wm::prune_worktrees(repo) : wm::remove_worktree(repo, entry.path, force);
  if (!removed) {
    if (removed.error().stderr_contains("modified or untracked files")) {
      return std::unexpected(AppError::WorktreeHasChanges{});
    }
    return std::unexpected(AppError(removed.error()));
  }
  const std::string path_text = lossy_utf8(entry.path);
  // Reached only after git succeeded, so a refused removal keeps both the remembered path and the
  // stored base ref.
  service.project_worktrees().drop_path(project->id, path_text);
  if (auto dropped = from_store(app_database::delete_worktree_meta(service.db(), path_text)); !dropped) {
    return std::unexpected(dropped.error());
  }

  RemoveWorktreeResult result;
  result.branch = entry.branch;
  // A detached worktree has no branch to clean up.
  if (!entry.branch) return result;
  const std::string& branch = *entry.branch;
  if (merged_head) {
    // Force is used only while the branch still points at exactly merged_head. If it has moved on,
    // or its commit cannot be read, the ordinary delete below decides.
    if (auto commit = wm::branch_commit(repo, branch); commit && *commit == *merged_head) {
      if (auto deleted = wm::force_delete_branch(repo, branch); deleted) {
        result.branch_deleted = true;
      } else {
        // The worktree is already gone by now, so a branch that cannot be deleted is a reason in
        // the result, not an error.
        result.branch_kept_reason = deleted.error().message();
      }
      return result;
    }
  }
  auto deleted = wm::delete_branch(repo, branch);
  if (!deleted) {
    result.branch_kept_reason = deleted.error().message();
  } else if (*deleted == wm::BranchDelete::NotMerged) {
    result.branch_kept_reason = "the branch has commits that are not merged";
  } else {
    result.branch_deleted = true;
  }
  return result;
}

Result<RepoRefs> project_repo_refs(WorkspaceService& service, const std::string& project_id) {
  auto project = project_by_id(service, project_id);
  if (!project) return std::unexpected(project.error());
  auto refs = wm::repo_refs(project->path);
  if (!refs) return std::unexpected(AppError(refs.error()));
  return std::move(*refs);
}

Result<std::vector<WorktreeInfo>> list_worktrees(WorkspaceService& service, const std::string& repo_id) {
  if (worktree_target::is_ssh_project(repo_id)) return projects::ssh_worktrees_of(service, repo_id);
  auto infos = list_project_worktrees(service, repo_id);
  if (!infos) return infos;
  if (auto projects = list_projects(service); !projects) return std::unexpected(projects.error());
  // Without a remote state there are no SSH worktrees to add.
  if (!service.remote()) return infos;
  // The project's worktrees on SSH hosts follow its local ones.
  // A registry that cannot be read leaves the local worktrees listed.
  auto remote = projects::ssh_worktrees_of(service, repo_id);
  if (!remote) {
    tarn_core::log::warn(kLogTarget, "Could not list SSH worktrees: {}", error::display_text(remote.error()));
    return infos;
  }
  // Appended after the local entries, which keeps the main worktree at position 0.
  std::move(remote->begin(), remote->end(), std::back_inserter(*infos));
  return infos;
}

// worktrees_folder matters to local projects only; the SSH call does not receive it.
Result<WorktreeInfo> create_worktree(WorkspaceService& service, const std::string& repo_id, const std::string& name,
                                     const std::optional<std::string>& base_ref,
                                     const std::optional<fs::path>& worktrees_folder) {
  if (worktree_target::is_ssh_project(repo_id)) return projects::create_ssh_worktree(service, repo_id, name, base_ref);
  return create_project_worktree(service, repo_id, name, base_ref, worktrees_folder);
}

Result<RemoveWorktreeResult> remove_worktree(WorkspaceService& service, const std::string& repo_id,
                                             const std::string& worktree_path, bool force) {
  // The path decides here, not the project id, because the listing of a local project can also
  // contain worktrees on SSH hosts.
  if (worktree_target::is_ssh_worktree(worktree_path)) {
    return projects::remove_ssh_worktree(service, repo_id, worktree_path, force);
  }
  // With no merged_head the forced delete is never tried, so an unmerged branch is kept and its
  // reason reported.
  return remove_local_worktree(service, repo_id, worktree_path, force, std::nullopt);
}

Result<RepoRefs> repo_refs(WorkspaceService& service, const std::string& repo_id) {
  if (worktree_target::is_ssh_project(repo_id)) return projects::ssh_repo_refs(service, repo_id);
  return project_repo_refs(service, repo_id);
}

// The worktree commands; each runs as one job on the blocking pool.
namespace {

using Service = ipc::State<WorkspaceService>;

Result<std::vector<WorktreeInfo>> list_worktrees_job(const std::string& repo_id, Service service) {
  return list_worktrees(*service, repo_id);
}
Result<WorktreeInfo> create_worktree_job(const std::string& repo_id, const std::string& name,
                                         const std::optional<std::string>& base_ref, Service service) {
  // The folder comes from the service, not from the command's arguments, so a caller of the
  // command cannot choose it.
  return create_worktree(*service, repo_id, name, base_ref, service->worktrees_folder());
}
Result<RemoveWorktreeResult> remove_worktree_job(const std::string& repo_id, const std::string& worktree_path,
                                                 bool force, Service service) {
  return remove_worktree(*service, repo_id, worktree_path, force);
}
Result<RepoRefs> repo_refs_job(const std::string& repo_id, Service service) { return repo_refs(*service, repo_id); }

}  // namespace

// The args name the job's leading parameters in the same order; the trailing Service is not among
// them. The extern declarations in the header give these const objects external linkage, which a
// const at namespace scope would otherwise lack.
constinit const ipc::CommandEntry kListWorktreesCommand = ipc::command<&list_worktrees_job>(
    {.name = "list_worktrees", .args = {"repo_id"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kCreateWorktreeCommand = ipc::command<&create_worktree_job>(
    {.name = "create_worktree", .args = {"repo_id", "name", "base_ref"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kRemoveWorktreeCommand = ipc::command<&remove_worktree_job>(
    {.name = "remove_worktree", .args = {"repo_id", "worktree_path", "force"}, .run = ipc::RunMode::Blocking});
constinit const ipc::CommandEntry kRepoRefsCommand =
    ipc::command<&repo_refs_job>({.name = "repo_refs", .args = {"repo_id"}, .run = ipc::RunMode::Blocking});

}  // namespace tarn::workspace::workspace_commands
