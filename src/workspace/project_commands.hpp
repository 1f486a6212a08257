#pragma once
// Projects: git repositories registered by hand, mirrored from a linked
// folder, or (through the SSH seam) on an SSH host.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/folder_commands.hpp"

namespace tarn::workspace::workspace_commands {

/// The log target of the project and worktree commands.
inline constexpr std::string_view kLogTarget = "tarn_ide_lib::workspace::workspace_commands";

/// The stored projects in stored order, then the mirrored ones.
Result<std::vector<Repo>> list_projects(WorkspaceService& service);
/// The stored project with `id`, else the mirrored one, else repoNotFound.
Result<Repo> project_by_id(WorkspaceService& service, const std::string& id);
/// Passes with no folder; refuses an unknown or mirrored folder and one two levels down.
Result<void> check_project_folder(WorkspaceService& service, const std::optional<std::string>& folder_id);
/// Registers the repository holding `path` (its main worktree), or answers
/// the project already registered for it. No lock, no folder check.
Result<Repo> add_project(WorkspaceService& service, const std::string& path,
                         const std::optional<std::string>& folder_id);

/// Every project the sidebar lists.
Result<std::vector<Repo>> list_repos(WorkspaceService& service);
/// `add_project` under the tree lock, after the folder check.
Result<Repo> add_repo(WorkspaceService& service, const std::string& path, const std::optional<std::string>& folder_id);
/// Makes `parent_path`/`name`, runs `git init` in it and registers it.
Result<Repo> create_project(WorkspaceService& service, const std::string& parent_path, const std::string& name,
                            const std::optional<std::string>& folder_id);
/// Forgets a project (nothing on disk changes), its base refs and its icon.
Result<void> remove_repo(WorkspaceService& service, const std::string& repo_id);
/// Moves a project to a folder (none: the top level).
Result<void> move_repo(WorkspaceService& service, const std::string& repo_id,
                       const std::optional<std::string>& folder_id);


/// The project commands of the command list, in catalogue order.
extern const ipc::CommandEntry kListReposCommand;
extern const ipc::CommandEntry kAddRepoCommand;
extern const ipc::CommandEntry kCreateProjectCommand;
extern const ipc::CommandEntry kRemoveRepoCommand;
extern const ipc::CommandEntry kMoveRepoCommand;

}  // namespace tarn::workspace::workspace_commands
