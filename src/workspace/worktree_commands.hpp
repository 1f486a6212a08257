#pragma once
// Worktrees of local projects: one per task, each on its own new branch in
// its own folder beside the repository (or below the worktrees folder).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/worktree_manager.hpp"
#include "workspace/folder_commands.hpp"

namespace tarn::workspace::workspace_commands {

using tarn_core::git::worktree_manager::RepoRefs;

/// The project's worktrees in git's order (main first), with their base refs;
/// remembers the listed paths for the project.
Result<std::vector<WorktreeInfo>> list_project_worktrees(WorkspaceService& service, const std::string& project_id);

/// Where new worktrees of the project at `project_path` go: `worktrees_folder`
/// joined with the project's folder name, else "<project>-worktrees" beside it.
std::filesystem::path worktrees_root(const std::filesystem::path& project_path,
                                     const std::optional<std::filesystem::path>& worktrees_folder);

/// Creates a worktree on a new branch `name` from `base` (default: the
/// repository's default base). A failure after git made the worktree leaves it.
Result<WorktreeInfo> create_project_worktree(WorkspaceService& service, const std::string& project_id,
                                             const std::string& name, const std::optional<std::string>& base,
                                             const std::optional<std::filesystem::path>& worktrees_folder);

/// Removes a worktree (pruning it when its folder is gone), then deletes its
/// branch when merged (or when it points at `merged_head`); says why it kept it.
Result<RemoveWorktreeResult> remove_local_worktree(WorkspaceService& service, const std::string& project_id,
                                                   const std::string& worktree_path, bool force,
                                                   const std::optional<std::string>& merged_head);

/// The refs a new worktree of the project can start from.
Result<RepoRefs> project_repo_refs(WorkspaceService& service, const std::string& project_id);

/// The commands: SSH ids go to the SSH seam, the rest is local.
Result<std::vector<WorktreeInfo>> list_worktrees(WorkspaceService& service, const std::string& repo_id);
Result<WorktreeInfo> create_worktree(WorkspaceService& service, const std::string& repo_id, const std::string& name,
                                     const std::optional<std::string>& base_ref,
                                     const std::optional<std::filesystem::path>& worktrees_folder);
Result<RemoveWorktreeResult> remove_worktree(WorkspaceService& service, const std::string& repo_id,
                                             const std::string& worktree_path, bool force);
Result<RepoRefs> repo_refs(WorkspaceService& service, const std::string& repo_id);


/// The worktree commands of the command list, in catalogue order.
extern const ipc::CommandEntry kListWorktreesCommand;
extern const ipc::CommandEntry kCreateWorktreeCommand;
extern const ipc::CommandEntry kRemoveWorktreeCommand;
extern const ipc::CommandEntry kRepoRefsCommand;

}  // namespace tarn::workspace::workspace_commands
