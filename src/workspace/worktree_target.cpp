#include "workspace/worktree_target.hpp"

#include "workspace/project_commands.hpp"
#include "workspace/workspace_service.hpp"
#include "workspace/worktree_commands.hpp"

namespace tarn::workspace::worktree_target {

bool is_well_formed_ssh_worktree(std::string_view path) { return remote::parse_ssh_worktree_id(path).has_value(); }

error::AppError remote_error(const remote::server_connection::ConnectionError& error) {
  auto ipc = remote::server_connection::ipc_error(error);
  return error::AppError::Carried{ipc.kind, std::move(ipc.message)};
}

std::expected<WorktreeTarget, error::AppError> resolve_command_worktree(WorkspaceService& service,
                                                                        const std::string& path) {
  auto target = remote::resolve_worktree_target(service.remote(), path, kNoRemote);
  if (!target) return std::unexpected(error::AppError::BackgroundTask{std::move(target.error())});
  if (std::holds_alternative<SshWorktree>(*target)) return std::move(*target);
  if (service.project_worktrees().project_of(path)) return std::move(*target);
  // Not listed since start: list the projects' worktrees once and look again.
  if (auto projects = workspace_commands::list_projects(service)) {
    for (const auto& project : *projects) {
      if (project.missing) continue;
      (void)workspace_commands::list_project_worktrees(service, project.id);
      if (service.project_worktrees().project_of(path)) return std::move(*target);
    }
  }
  return std::unexpected(error::AppError::WorktreeNotFound{path});
}

}  // namespace tarn::workspace::worktree_target
