#pragma once
// Where a worktree's branch stands against its remote, and moving it:
// fetch, pull, push (publishing a new branch), force push with a lease, and
// committing or amending what is staged.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/changes/change_records.hpp"

namespace tarn_core::changes {

/// Network runs of git are ended after this long.
inline constexpr std::chrono::seconds kSyncTimeLimit{180};

enum class AmendMode { None, Amend, AmendPushed };

/// The branch, its upstream and the commit it points at, ahead and behind
/// counts, the push remote and whether the remote only holds older copies of
/// commits this branch rewrote.
std::expected<BranchSync, ChangeError> read_branch_sync(const std::filesystem::path& worktree);

/// The remote names in git's order.
std::expected<std::vector<std::string>, git::GitError> list_remotes(const std::filesystem::path& worktree);

/// Fetches the push remote quietly; nothing without a remote.
std::expected<void, ChangeError> fetch_remote(const std::filesystem::path& worktree);

/// Pulls the upstream; a failed rebase pull is aborted, and one that stopped
/// at a conflict says the branch is as it was.
std::expected<void, ChangeError> pull_branch(const std::filesystem::path& worktree, PullKind kind);

/// Pushes, publishing the branch with its upstream when it has none; never forces.
std::expected<void, ChangeError> push_branch(const std::filesystem::path& worktree);

/// Replaces the upstream branch with this one, leased on `upstream_commit`
/// (a full hash: the upstream commit the user last saw): git refuses, and
/// nothing on the remote changes, once its branch points anywhere else.
std::expected<void, ChangeError> force_push_branch(const std::filesystem::path& worktree,
                                                   std::string_view upstream_commit);

/// The commit message from the user's summary and description, or why not.
std::expected<std::string, ChangeError> check_commit_message(std::string_view summary, std::string_view description);

/// Commits what is staged, or amends the last commit (refusing one the
/// upstream already has unless `AmendPushed`).
std::expected<void, ChangeError> commit_changes(const std::filesystem::path& worktree, std::string_view summary,
                                                std::string_view description, AmendMode mode);

}  // namespace tarn_core::changes
