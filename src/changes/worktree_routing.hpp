#pragma once
// Where a worktree operation runs: in a local worktree the workspace knows,
// or on an SSH host. Remote worktrees are refused until the remote link
// exists; every changes command goes through `on_worktree`.

#include <filesystem>
#include <string>
#include <type_traits>

#include "core/changes/change_records.hpp"
#include "error/app_error.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::changes {

template <typename T>
using Result = std::expected<T, error::AppError>;

/// The folder of a registered local worktree, "worktree not found: {path}"
/// for any other local path, or the SSH refusal for a "tarn-ssh:" id.
Result<std::filesystem::path> resolve_command_worktree(workspace::WorkspaceService& service,
                                                       const std::string& worktree_path);

/// A core change failure as the command layer's error.
error::AppError app_error_of(tarn_core::changes::ChangeError error);
/// A core file failure, carried whole.
inline error::AppError app_error_of(tarn_core::files::FileError error) { return error; }
/// A drafting failure, carried whole.
inline error::AppError app_error_of(tarn_core::changes::DraftError error) { return error; }

/// Resolves the worktree and runs `local(folder)`, a core operation that
/// answers std::expected<T, E> for an E that `app_error_of` takes.
template <typename F>
auto on_worktree(workspace::WorkspaceService& service, const std::string& worktree_path, F&& local)
    -> Result<typename std::invoke_result_t<F, const std::filesystem::path&>::value_type> {
  auto folder = resolve_command_worktree(service, worktree_path);
  if (!folder) return std::unexpected(folder.error());
  auto done = local(*folder);
  if (!done) return std::unexpected(app_error_of(std::move(done.error())));
  if constexpr (std::is_void_v<typename decltype(done)::value_type>) {
    return {};
  } else {
    return std::move(*done);
  }
}

}  // namespace tarn::changes
