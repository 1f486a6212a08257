#pragma once
// Landing a worker on the host: the refusal while a merge, cherry-pick, revert
// or rebase is under way, and the merge of the worker's HEAD into the
// receiving worktree with hooks and filter drivers switched off.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "remote_wire/link_messages.hpp"

namespace tarn_server::checkout {

/// Refuses ("Finish the existing Git operation on the host first.") while one
/// of git's in-progress markers exists where git says it lives.
std::expected<void, remote_wire::RpcFailure> busy_markers(const std::filesystem::path& worktree);

/// The extra git settings for the worker's worktree and for the other one.
struct LandOptions {
  std::filesystem::path worker;
  std::vector<std::pair<std::string, std::string>> worker_options;
  std::vector<std::pair<std::string, std::string>> other_options;
};

/// Merges the worker's HEAD commit into `team` with a merge commit, undoing a
/// failed merge; "merged {branch}", or the refusal (kind changeRefused).
std::expected<std::string, remote_wire::RpcFailure> merge_worker(const std::filesystem::path& worker,
                                                                 const std::filesystem::path& team,
                                                                 const LandOptions& options);

}  // namespace tarn_server::checkout
