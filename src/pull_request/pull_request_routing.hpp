#pragma once
// Where a pull-request operation runs: the same worktree seam as the changes
// commands, with each core failure kept whole in the command layer's error.

#include <filesystem>
#include <string>
#include <type_traits>

#include "changes/worktree_routing.hpp"
#include "core/pull_request/pull_request_failure.hpp"
#include "error/app_error.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::pull_request {

template <typename T>
using Result = std::expected<T, error::AppError>;

/// A core pull-request failure as the command layer's error.
inline error::AppError app_error_of(tarn_core::pull_request::PullRequestFailure failure) {
  return std::visit(
      [](auto&& e) -> error::AppError {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, tarn_core::changes::ChangeError>) {
          return changes::app_error_of(std::move(e));
        } else {
          return std::move(e);
        }
      },
      std::move(failure.value));
}
inline error::AppError app_error_of(tarn_core::pull_request::PullRequestLookupError e) { return e; }
inline error::AppError app_error_of(tarn_core::pull_request::GhError e) { return e; }

/// Resolves the worktree and runs `local(folder)`, a core operation whose
/// failure is one of the pull-request errors, or sends `remote` to its host.
template <typename F>
auto on_worktree(workspace::WorkspaceService& service, const std::string& worktree_path, F&& local,
                 remote_wire::Operation remote)
    -> Result<typename std::invoke_result_t<F, const std::filesystem::path&>::value_type> {
  auto target = changes::resolve_command_worktree(service, worktree_path);
  if (!target) return std::unexpected(target.error());
  return changes::on_target(*target, std::forward<F>(local), std::move(remote),
                            [](auto&& e) { return app_error_of(std::forward<decltype(e)>(e)); });
}

}  // namespace tarn::pull_request
