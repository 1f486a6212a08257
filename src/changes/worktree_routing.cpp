#include "changes/worktree_routing.hpp"

#include "workspace/project_commands.hpp"
#include "workspace/worktree_commands.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::changes {
namespace {

using error::AppError;
using error::IpcErrorKind;
using Kind = tarn_core::changes::ChangeError::Kind;

}  // namespace

Result<std::filesystem::path> resolve_command_worktree(workspace::WorkspaceService& service,
                                                       const std::string& worktree_path) {
  if (workspace::worktree_target::is_ssh_worktree(worktree_path)) {
    if (!workspace::worktree_target::is_well_formed_ssh_worktree(worktree_path)) {
      return std::unexpected(AppError::BackgroundTask{"The SSH worktree identifier is invalid"});
    }
    return std::unexpected(AppError::BackgroundTask{"SSH worktrees are unavailable."});
  }
  if (service.project_worktrees().project_of(worktree_path)) return std::filesystem::path(worktree_path);
  // Not listed since start: list the projects' worktrees once and look again.
  if (auto projects = workspace::workspace_commands::list_projects(service)) {
    for (const auto& project : *projects) {
      if (project.missing) continue;
      (void)workspace::workspace_commands::list_project_worktrees(service, project.id);
      if (service.project_worktrees().project_of(worktree_path)) return std::filesystem::path(worktree_path);
    }
  }
  return std::unexpected(AppError::WorktreeNotFound{worktree_path});
}

AppError app_error_of(tarn_core::changes::ChangeError error) {
  switch (error.kind) {
    case Kind::Git: return std::move(error.git);
    case Kind::InvalidPath: return AppError::Carried{IpcErrorKind::InvalidPath, std::move(error.text)};
    case Kind::InvalidMessage: return AppError::InvalidCommit{std::move(error.text)};
    case Kind::SyncUnavailable: return AppError::PushUnavailable{std::move(error.text)};
    case Kind::Refused: return AppError::ChangeRefused{std::move(error.text)};
    case Kind::Interrupted: return AppError::BackgroundTask{std::move(error.text)};
    case Kind::Path: return std::move(error.file);
  }
  return AppError::BackgroundTask{error.message()};
}

}  // namespace tarn::changes
