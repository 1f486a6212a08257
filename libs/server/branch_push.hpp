#pragma once
// Pushing from the host only ever goes to the branch's own upstream, and a
// force push only with a lease on a remote commit this checkout once had.

#include <expected>
#include <filesystem>

#include "remote_wire/link_messages.hpp"

namespace tarn_server::dispatch {

/// Pushes the current branch (publishing it with --set-upstream when it has
/// no upstream; `force` leases the upstream's commit). The refusal or git failure.
std::expected<void, remote_wire::RpcFailure> push_branch(const std::filesystem::path& worktree, bool force);

/// Refuses a pull while a git operation is under way or anything is changed.
std::expected<void, remote_wire::RpcFailure> check_pull_allowed(const std::filesystem::path& worktree);

}  // namespace tarn_server::dispatch
