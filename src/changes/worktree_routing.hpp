#pragma once
// Where a worktree operation runs: in a local worktree the workspace knows,
// where the core operation gets the folder, or on an SSH host, where the
// host's server runs the same operation in its checkout. Every changes and
// files command goes through `on_worktree`.

#include <filesystem>
#include <string>
#include <type_traits>

#include "core/changes/change_records.hpp"
#include "error/app_error.hpp"
#include "workspace/workspace_service.hpp"
#include "workspace/worktree_target.hpp"

namespace tarn::changes {

template <typename T>
using Result = std::expected<T, error::AppError>;

using workspace::worktree_target::resolve_command_worktree;
using workspace::worktree_target::SshWorktree;
using workspace::worktree_target::WorktreeTarget;

/// A core change failure as the command layer's error.
error::AppError app_error_of(tarn_core::changes::ChangeError error);
/// A core file failure, carried whole.
inline error::AppError app_error_of(tarn_core::files::FileError error) { return error; }
/// A drafting failure, carried whole.
inline error::AppError app_error_of(tarn_core::changes::DraftError error) { return error; }

/// Runs `local(folder)` on a local target, a core operation answering
/// std::expected<T, E> for an E that `errors` turns into an AppError; on an
/// SSH target sends `remote` and reads its answer as T.
template <typename F, typename Errors>
auto on_target(const WorktreeTarget& target, F&& local, remote_wire::Operation remote, Errors&& errors)
    -> Result<typename std::invoke_result_t<F, const std::filesystem::path&>::value_type> {
  using T = typename std::invoke_result_t<F, const std::filesystem::path&>::value_type;
  if (const auto* ssh = std::get_if<SshWorktree>(&target)) {
    return workspace::worktree_target::send_operation<T>(*ssh, std::move(remote));
  }
  auto done = local(std::filesystem::path(std::get<std::string>(target)));
  if (!done) return std::unexpected(errors(std::move(done.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*done);
  }
}

/// Resolves the worktree, then `on_target` with the changes' error conversion.
template <typename F>
auto on_worktree(workspace::WorkspaceService& service, const std::string& worktree_path, F&& local,
                 remote_wire::Operation remote)
    -> Result<typename std::invoke_result_t<F, const std::filesystem::path&>::value_type> {
  auto target = resolve_command_worktree(service, worktree_path);
  if (!target) return std::unexpected(target.error());
  return on_target(*target, std::forward<F>(local), std::move(remote),
                   [](auto&& e) { return app_error_of(std::forward<decltype(e)>(e)); });
}

/// The changed files and HEAD of a worktree, read here or on its host.
Result<tarn_core::changes::WorktreeChanges> read_changes(const WorktreeTarget& target);

}  // namespace tarn::changes
