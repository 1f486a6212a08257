// Landing a worker's branch into the Team's worktree, in real linked worktrees.

#include <gtest/gtest.h>

#include "core/changes/worker_merge.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;
using test_repos::git;
using test_repos::write;

// A repository with a linked worktree on branch "feature". Members are initialised in declaration
// order, so root must stay above the two paths built from it; the worker folder is created by the
// worktree command in the constructor.
struct Team {
  fs::path root = test_support::make_temp_dir("land");
  fs::path team = test_repos::make_repo(root / "team");
  fs::path worker = root / "worker";
  Team() {
    test_repos::identify(team);
    git(team, {"worktree", "add", "--quiet", "-b", "feature", worker.string()});
  }
  void commit_in(const fs::path& where, const std::string& file, const std::string& text) {
    write(where / file, text);
    git(where, {"add", "--", file});
    git(where, {"commit", "--quiet", "-m", "change " + file});
  }
};

// Gives the success text or the error's message, so one comparison covers both outcomes and a
// failed expectation prints the reason.
std::string error_text(const auto& result) { return result ? *result : result.error().message(); }

TEST(WorkerMerge, MergesTheWorkersCommitWithAMergeCommit) {
  Team t;
  t.commit_in(t.worker, "feature.txt", "done\n");
  EXPECT_EQ(error_text(merge_worker_into_team(t.worker, t.team)), "merged feature");
  EXPECT_EQ(test_support::read_file(t.team / "feature.txt"), "done\n");
  // The team has no commit of its own since the branch point, so git could fast-forward here; one
  // merge commit shows that --no-ff took effect.
  EXPECT_EQ(git(t.team, {"rev-list", "--count", "--merges", "HEAD"}), "1");
  const auto head = git(t.team, {"rev-parse", "HEAD"});
  // Already contained: nothing new to merge, still a landing.
  EXPECT_EQ(error_text(merge_worker_into_team(t.worker, t.team)), "merged feature");
  EXPECT_EQ(git(t.team, {"rev-parse", "HEAD"}), head);
}

TEST(WorkerMerge, RefusesDirtyWorktreesAndDetachedWorkers) {
  Team t;
  // Both trees are dirty at once to pin the order of the checks: the worker is named first, and
  // the team only after the worker's file is gone.
  write(t.worker / "loose.txt", "untracked counts");
  write(t.team / "loose.txt", "here too");
  EXPECT_EQ(error_text(merge_worker_into_team(t.worker, t.team)),
            "the worker's worktree has uncommitted changes: they must be committed before landing");
  fs::remove(t.worker / "loose.txt");
  EXPECT_EQ(error_text(merge_worker_into_team(t.worker, t.team)),
            "the team's worktree has uncommitted changes: they must be committed before landing");
  fs::remove(t.team / "loose.txt");
  // Both trees are clean by now, so the call gets past the status checks and reaches the branch
  // check.
  git(t.worker, {"checkout", "--quiet", "--detach"});
  EXPECT_EQ(error_text(merge_worker_into_team(t.worker, t.team)),
            "the worker's worktree is not on a branch, so there is nothing to merge");
}

TEST(WorkerMerge, AConflictIsUndone) {
  Team t;
  // Each side commits different text to the same file after the branch point, which git cannot
  // merge by itself.
  t.commit_in(t.worker, "README.md", "the worker's\n");
  t.commit_in(t.team, "README.md", "the team's\n");
  const auto head = git(t.team, {"rev-parse", "HEAD"});
  auto landed = merge_worker_into_team(t.worker, t.team);
  ASSERT_FALSE(landed);
  EXPECT_EQ(landed.error().kind, LandError::Kind::MergeFailed);
  // Only the start is compared, up to the git command, because the rest is git's own output.
  EXPECT_TRUE(landed.error().message().starts_with("merging feature did not go cleanly and was undone: git merge "))
      << landed.error().message();
  EXPECT_EQ(test_support::read_file(t.team / "README.md"), "the team's\n");
  EXPECT_EQ(git(t.team, {"status", "--porcelain"}), "");
  // Git keeps MERGE_HEAD while a merge is unfinished, so its absence shows that the abort ran
  // through. The path is asked of git instead of being built by hand.
  EXPECT_FALSE(fs::exists(fs::path(git(t.team, {"rev-parse", "--absolute-git-dir"})) / "MERGE_HEAD"));
  EXPECT_EQ(git(t.team, {"rev-parse", "HEAD"}), head);
}

// A user whose git recurses into submodules and whose status leaves their
// work out: undoing the merge must not reset the submodule's files.
TEST(WorkerMerge, UndoingAConflictLeavesASubmodulesWorkAlone) {
  const test_repos::UserGitConfig user(
      "[submodule]\n\trecurse = true\n[diff]\n\tignoreSubmodules = dirty\n[protocol \"file\"]\n\tallow = always\n");
  Team t;
  const fs::path lib = test_repos::add_submodule(t.team, "lib");
  t.commit_in(t.worker, "README.md", "the worker's\n");
  t.commit_in(t.team, "README.md", "the team's\n");
  // Written after the team's commit and left uncommitted. The ignoreSubmodules setting hides it
  // from status, so the landing passes the clean check and gets as far as the conflict.
  write(lib / "lib.txt", "work in the submodule\n");
  auto landed = merge_worker_into_team(t.worker, t.team);
  ASSERT_FALSE(landed);
  EXPECT_EQ(landed.error().kind, LandError::Kind::MergeFailed);
  EXPECT_EQ(test_support::read_file(t.team / "README.md"), "the team's\n");
  EXPECT_EQ(test_support::read_file(lib / "lib.txt"), "work in the submodule\n");
}

}  // namespace
}  // namespace tarn_core::changes
