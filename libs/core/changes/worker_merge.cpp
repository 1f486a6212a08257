/*
 * Lands a worker's commit in the team's worktree through a chain of git commands, each of which
 * can end the landing early with a LandError. Both worktrees must pass the clean check before
 * anything is merged, and the only commands that change anything run in the team's worktree. The
 * error's kind decides which of its other fields hold data, and message() reads just those.
 */
#include "core/changes/worker_merge.hpp"
#include "core/text_rules.hpp"

#include <fmt/format.h>

namespace tarn_core::changes {
namespace {

// Porcelain status prints one line per changed or untracked path and nothing for a clean tree, so
// blank output is the test.
std::expected<void, LandError> require_clean(const std::filesystem::path& worktree, std::string_view which) {
  auto status = git::output_text(worktree, {"status", "--porcelain"});
  if (!status) return std::unexpected(LandError{LandError::Kind::Git, status.error(), {}});
  if (!text::trim(*status).empty()) return std::unexpected(LandError{LandError::Kind::Dirty, {}, std::string(which)});
  return {};
}

}  // namespace

std::string LandError::message() const {
  switch (kind) {
    case Kind::Git: return git.message();
    case Kind::Dirty: return fmt::format("{} has uncommitted changes: they must be committed before landing", which);
    case Kind::NotOnBranch: return "the worker's worktree is not on a branch, so there is nothing to merge";
    case Kind::MergeFailed: return fmt::format("merging {} did not go cleanly and was undone: {}", which, git.message());
  }
  return {};
}

std::expected<std::string, LandError> merge_worker_into_team(const std::filesystem::path& worker,
                                                             const std::filesystem::path& team) {
  if (auto clean = require_clean(worker, "the worker's worktree"); !clean) return std::unexpected(clean.error());
  if (auto clean = require_clean(team, "the team's worktree"); !clean) return std::unexpected(clean.error());
  auto branch = git::output_text(worker, {"rev-parse", "--abbrev-ref", "HEAD"});
  if (!branch) return std::unexpected(LandError{LandError::Kind::Git, branch.error(), {}});
  const std::string name(text::trim(*branch));
  // With a detached HEAD, git prints the literal word HEAD in place of a branch name.
  if (name == "HEAD") return std::unexpected(LandError{LandError::Kind::NotOnBranch, {}, {}});
  auto commit = git::output_text(worker, {"rev-parse", "--verify", "HEAD"});
  if (!commit) return std::unexpected(LandError{LandError::Kind::Git, commit.error(), {}});
  // By hash, so the Team's worktree need not know the worker's branch name.
  git::GitCommand merge(team);
  // Without --no-ff, a team branch that is merely behind would be fast-forwarded and get no merge
  // commit.
  merge.args({"merge", "--no-ff", "--no-edit", "--", text::trim(*commit)});
  if (auto merged = git::output_text(merge); !merged) {
    // The abort's own result is dropped so that the caller gets the error of the merge.
    git::GitCommand abort(team);
    abort.args({"merge", "--abort"});
    (void)git::output_text(abort);
    return std::unexpected(LandError{LandError::Kind::MergeFailed, merged.error(), name});
  }
  return fmt::format("merged {}", name);
}

}  // namespace tarn_core::changes
