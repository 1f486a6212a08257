#pragma once
// Landing a worker: its branch's current commit is merged into the Team's
// worktree with a merge commit, both worktrees clean; a merge that does not
// go through is undone.

#include <expected>
#include <filesystem>
#include <string>

#include "core/git.hpp"

namespace tarn_core::changes {

struct LandError {
  enum class Kind {
    Git,          // the git error's text
    Dirty,        // "{worktree} has uncommitted changes: they must be committed before landing"
    NotOnBranch,  // "the worker's worktree is not on a branch, so there is nothing to merge"
    MergeFailed,  // "merging {branch} did not go cleanly and was undone: {git error}"
  };
  Kind kind = Kind::Git;
  git::GitError git;  // Git, MergeFailed
  std::string which;  // Dirty: "the worker's worktree" or "the team's worktree"; MergeFailed: the branch

  /// The display text shown to the user.
  std::string message() const;
};

/// Merges the worker's HEAD commit into the Team's worktree (`--no-ff`, git's
/// own message) and answers "merged {branch}". The worker's worktree is only read.
std::expected<std::string, LandError> merge_worker_into_team(const std::filesystem::path& worker,
                                                             const std::filesystem::path& team);

}  // namespace tarn_core::changes
