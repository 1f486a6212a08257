/*
 * Runs the push and pull rules against real repositories in a temporary folder, with a bare one as
 * the remote. Each test moves its repository through several states in order, so later
 * expectations depend on the earlier commands. refusal reduces a result to one string, letting
 * success and each refusal message be compared alike.
 */
#include "server/branch_push.hpp"

#include <gtest/gtest.h>

#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::dispatch {
namespace {

namespace fs = std::filesystem;
using test_repos::git;

struct Pushing {
  // The members initialise in this order, and the later paths are built from `root`, so it must
  // stay first.
  fs::path root = test_support::make_temp_dir("push");
  fs::path repo = test_repos::make_repo(root / "repo");
  fs::path origin = root / "origin.git";
  Pushing() {
    test_repos::identify(repo);
    test_repos::add_bare_origin(repo, origin);
    git(repo, {"branch", "-q", "-u", "origin/main"});
  }
};

std::string refusal(const std::expected<void, remote_wire::RpcFailure>& result) {
  return result ? std::string("pushed") : result.error().message;
}

TEST(BranchPush, APushGoesOnlyToTheBranchsOwnUpstream) {
  Pushing p;
  git(p.repo, {"checkout", "-q", "--detach"});
  EXPECT_EQ(refusal(push_branch(p.repo, false)), "Choose a named Git branch before pushing.");
  git(p.repo, {"checkout", "-q", "main"});

  // A new branch without an upstream. The forced attempt has to come first, because the plain push
  // then publishes the branch and sets its upstream.
  git(p.repo, {"checkout", "-q", "-b", "fresh"});
  EXPECT_EQ(refusal(push_branch(p.repo, true)), "Publish the branch before force pushing.");
  EXPECT_EQ(refusal(push_branch(p.repo, false)), "pushed");
  EXPECT_EQ(git(p.repo, {"config", "branch.fresh.merge"}), "refs/heads/fresh");

  // The upstream has a real remote but the merge ref refs/heads/main, which differs from
  // refs/heads/renamed.
  git(p.repo, {"checkout", "-q", "-b", "renamed"});
  git(p.repo, {"branch", "-q", "-u", "origin/main"});
  EXPECT_EQ(refusal(push_branch(p.repo, false)), "Push through the remote terminal when the upstream uses another branch.");
  // Tracking the local branch "fresh" sets the remote to ".", the other way to reach the same
  // refusal.
  git(p.repo, {"branch", "-q", "-u", "fresh"});
  EXPECT_EQ(refusal(push_branch(p.repo, false)), "Push through the remote terminal when the upstream uses another branch.");

  const fs::path lonely = test_repos::make_repo(p.root / "lonely");
  EXPECT_EQ(refusal(push_branch(lonely, false)), "Configure a Git remote before pushing.");
}

TEST(BranchPush, AForcePushLeasesTheCommitThisCheckoutRewrote) {
  Pushing p;
  test_repos::commit_file(p.repo, "a.txt", "a\n");
  EXPECT_EQ(refusal(push_branch(p.repo, false)), "pushed");
  const std::string pushed = git(p.repo, {"rev-parse", "HEAD"});
  // The amend replaces the pushed commit, which now exists beyond HEAD on the remote but is still
  // in this checkout's reflog, so the lease is granted.
  git(p.repo, {"commit", "-q", "--amend", "-m", "amended"});
  git(p.repo, {"fetch", "-q", "origin"});
  EXPECT_EQ(refusal(push_branch(p.repo, true)), "pushed");
  EXPECT_EQ(git(p.origin, {"rev-parse", "main"}), git(p.repo, {"rev-parse", "HEAD"}));
  EXPECT_NE(git(p.origin, {"rev-parse", "main"}), pushed);

  // Someone else's commit on the remote is never overwritten.
  const fs::path other = p.root / "other";
  git(p.root, {"clone", "-q", p.origin.string(), other.string()});
  test_repos::identify(other);
  test_repos::commit_file(other, "b.txt", "b\n");
  git(other, {"push", "-q", "origin", "main"});
  // After the fetch the upstream also holds the other clone's commit, which was never at HEAD
  // here, so rewriting the local commit again does not permit a force push.
  git(p.repo, {"commit", "-q", "--amend", "-m", "again"});
  git(p.repo, {"fetch", "-q", "origin"});
  EXPECT_EQ(refusal(push_branch(p.repo, true)),
            "The remote branch has changes this checkout did not rewrite. Fetch and review it before pushing.");
}

TEST(BranchPush, APullWaitsForAFinishedGitOperationAndAClearWorktree) {
  Pushing p;
  EXPECT_TRUE(check_pull_allowed(p.repo));
  test_repos::write(p.repo / "new.txt", "x\n");
  EXPECT_EQ(refusal(check_pull_allowed(p.repo)), "Commit or stash the remote worktree's changes before pulling.");
  // Removing the file clears the worktree, so the next refusal can only come from the merge
  // marker.
  fs::remove(p.repo / "new.txt");
  test_repos::write(p.repo / ".git" / "MERGE_HEAD", git(p.repo, {"rev-parse", "HEAD"}) + "\n");
  EXPECT_EQ(refusal(check_pull_allowed(p.repo)), "Finish the existing Git operation on the host first.");
}

}  // namespace
}  // namespace tarn_server::dispatch
