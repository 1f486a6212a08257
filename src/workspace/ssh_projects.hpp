#pragma once
// The SSH host registry in the workspace's terms: SSH projects (a repository
// whose checkouts all live on hosts) listed after the local projects, the
// SSH worktrees of each project, and the worktree commands on them.

#include <map>
#include <string>
#include <vector>

#include "ipc/command_entry.hpp"
#include "workspace/folder_commands.hpp"
#include "workspace/worktree_commands.hpp"

namespace tarn::workspace::projects {

using workspace_commands::Result;
using workspace_commands::RepoRefs;

struct RemoteProjects {
  std::vector<Repo> ssh_projects;                              // in the order of each one's first checkout
  std::map<std::string, std::vector<WorktreeInfo>> worktrees;  // by project key, in registry order
};

/// The project key of each saved checkout, from `local` (the local
/// projects): its linked project while that is listed, else its SSH project.
/// Checkouts of hosts that are gone are left out.
std::expected<RemoteProjects, std::string> list_remote_projects(remote::RemoteState& state,
                                                                const std::vector<Repo>& local);

/// The WorktreeInfo of a saved checkout on `host`.
WorktreeInfo checkout_worktree_info(const remote::RemoteWorkspace& checkout, const remote::RemoteHost& host,
                                    bool is_main);

/// Whether a host with exactly that id is saved.
std::expected<bool, std::string> host_registered(remote::RemoteState& state, const std::string& host_id);

/// The ids of `projects`, for the registry's project rules.
std::vector<std::string> project_ids(const std::vector<Repo>& projects);

/// The SSH worktrees listed under `key` (none: an empty list).
Result<std::vector<WorktreeInfo>> ssh_worktrees_of(WorkspaceService& service, const std::string& key);
/// The refs of an SSH project: only the current branch of its first checkout.
Result<RepoRefs> ssh_repo_refs(WorkspaceService& service, const std::string& project_id);
/// A new worktree beside the SSH project's first checkout, on branch `name`.
Result<WorktreeInfo> create_ssh_worktree(WorkspaceService& service, const std::string& project_id,
                                         const std::string& name, const std::optional<std::string>& base_ref);
/// Removes an SSH worktree on its host, then forgets its checkout.
Result<RemoveWorktreeResult> remove_ssh_worktree(WorkspaceService& service, const std::string& repo_id,
                                                 const std::string& worktree_path, bool force);

/// A worktree of the local project `repo_id` on the host, from `base` on a new `branch`.
std::expected<remote::RemoteWorkspace, std::string> remote_create_project_worktree(
    WorkspaceService& service, const std::string& repo_id, const std::string& host_id, const std::string& base,
    const std::string& branch);

extern const ipc::CommandEntry kRemoteCreateProjectWorktreeCommand;

}  // namespace tarn::workspace::projects
