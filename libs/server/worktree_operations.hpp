#pragma once
// The operations that change a repository's set of worktrees on the host:
// a new worktree beside the checkout, removing the checkout's own worktree
// (and its branch where that is safe), and landing a worker's branch.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "remote_wire/checkout_record.hpp"
#include "remote_wire/link_messages.hpp"
#include "server/checkout_error.hpp"

namespace tarn_server::dispatch {

/// A new worktree at `path` on the new branch `branch`, started at HEAD.
std::expected<remote_wire::RemoteCheckout, checkout::CheckoutError> create_worktree(
    const std::filesystem::path& worktree, const std::string& path, const std::string& branch);

/// Removes the worktree; {branch, branchDeleted, branchKeptReason} or the failure.
std::expected<tarn_core::json::Value, remote_wire::RpcFailure> remove_worktree(
    const std::filesystem::path& worktree, bool force, const std::optional<std::string>& merged_head);

/// Lands the worker `from` into this checkout: "merged {branch}" or the refusal.
std::expected<std::string, remote_wire::RpcFailure> land_worker(const remote_wire::RemoteCheckout& from,
                                                                const remote_wire::RemoteCheckout& checkout,
                                                                const std::filesystem::path& worktree);

}  // namespace tarn_server::dispatch
