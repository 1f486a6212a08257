#pragma once
// Where a project or worktree named by the UI lives: on this computer, or on
// an SSH host. An SSH worktree's work goes to its host as one operation on
// the host's link; its failure keeps the server's kind.

#include <string>
#include <string_view>

#include "error/app_error.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"

namespace tarn::workspace {
class WorkspaceService;
}

namespace tarn::workspace::worktree_target {

inline constexpr std::string_view kSshProjectPrefix = "tarn-ssh-project:";
inline constexpr std::string_view kSshWorktreePrefix = "tarn-ssh:";
inline constexpr std::string_view kNoRemote = "SSH worktrees are unavailable.";

using remote::SshWorktree;
using remote::WorktreeTarget;

/// True for a project id of an SSH host ("tarn-ssh-project:" in front).
inline bool is_ssh_project(std::string_view id) { return id.starts_with(kSshProjectPrefix); }

/// True for a worktree named on an SSH host ("tarn-ssh:" in front); every
/// other path is a local worktree.
inline bool is_ssh_worktree(std::string_view path) { return path.starts_with(kSshWorktreePrefix); }

/// True for a well-formed SSH worktree id: "tarn-ssh://" and a lower-case
/// canonical UUID.
bool is_well_formed_ssh_worktree(std::string_view path);

/// The refusal when this program has no SSH hosts' state.
inline error::AppError ssh_unavailable() { return error::AppError::BackgroundTask{"Remote registry is unavailable"}; }

/// A remote failure as the command layer's error: the server's kind under its
/// own name (anything else internal) and the connection's sentence.
error::AppError remote_error(const remote::server_connection::ConnectionError& error);

/// The target of a worktree command: an SSH worktree (failures as "background
/// task failed: {}"), or a local path the workspace knows as a worktree of
/// one of its projects ("worktree not found: {}" otherwise).
std::expected<WorktreeTarget, error::AppError> resolve_command_worktree(WorkspaceService& service,
                                                                        const std::string& path);

/// Sends `operation` for the SSH worktree and reads the answer as `T` (void:
/// JSON null).
template <typename T>
std::expected<T, error::AppError> send_operation(const SshWorktree& target, remote_wire::Operation operation) {
  remote_wire::Request request{remote_wire::request::Worktree{target.checkout.checkout, std::move(operation)}};
  if constexpr (std::is_void_v<T>) {
    auto done = remote::server_connection::call_unit(*target.slot, std::move(request));
    if (!done) return std::unexpected(remote_error(done.error()));
    return {};
  } else {
    auto done = remote::server_connection::call<T>(*target.slot, std::move(request));
    if (!done) return std::unexpected(remote_error(done.error()));
    return std::move(*done);
  }
}

}  // namespace tarn::workspace::worktree_target
