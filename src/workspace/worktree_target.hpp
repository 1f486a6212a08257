#pragma once
// Where a project or worktree named by the UI lives: on this computer, or on
// an SSH host. The SSH host registry plugs in behind `ssh_unavailable`.

#include <string>
#include <string_view>

#include "error/app_error.hpp"

namespace tarn::workspace::worktree_target {

inline constexpr std::string_view kSshProjectPrefix = "tarn-ssh-project:";
inline constexpr std::string_view kSshWorktreePrefix = "tarn-ssh:";

/// True for a project id of an SSH host ("tarn-ssh-project:" in front).
inline bool is_ssh_project(std::string_view id) { return id.starts_with(kSshProjectPrefix); }

/// True for a worktree named on an SSH host ("tarn-ssh:" in front); every
/// other path is a local worktree.
inline bool is_ssh_worktree(std::string_view path) { return path.starts_with(kSshWorktreePrefix); }

/// True for a well-formed SSH worktree id: "tarn-ssh://" and a lower-case
/// canonical UUID.
bool is_well_formed_ssh_worktree(std::string_view path);

/// The refusal while no SSH host registry is installed in this build.
inline error::AppError ssh_unavailable() { return error::AppError::BackgroundTask{"Remote registry is unavailable"}; }

}  // namespace tarn::workspace::worktree_target
