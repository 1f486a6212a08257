/*
 * Lands workers and makes worktrees in real temporary repositories, then compares the returned
 * texts and the files left behind. The Team fixture holds a team repository and a linked worktree
 * for the worker on branch w1; its land() goes through dispatch::land_worker and folds success and
 * refusal into one string. The filter test calls refuse_filter_drivers directly, and the last test
 * uses a planted project that reports which of its programs ran.
 */
#include "server/land_merge.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "core/planted_repos_for_tests.hpp"
#include "core/test_repos.hpp"
#include "remote_wire/checkout_record.hpp"
#include "server/checkout_git.hpp"
#include "server/checkout_inspect.hpp"
#include "server/worktree_operations.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::checkout {
namespace {

namespace fs = std::filesystem;
using test_repos::git;

struct Team {
  // Members are initialized in this order, and both paths below are built from root, so it must
  // stay first.
  fs::path root = fs::canonical(test_support::make_temp_dir("land"));
  fs::path team = test_repos::make_repo(root / "team");
  fs::path worker = root / "worker";
  Team() {
    test_repos::identify(team);
    // The linked worktree shares the team's repository, so configuration set through team applies
    // to the worker as well.
    git(team, {"worktree", "add", "-q", "-b", "w1", worker.string()});
  }
  remote_wire::RemoteCheckout record(const fs::path& folder) const { return *absolute_remote_path(folder.string()); }
  std::string land() const {
    auto landed = dispatch::land_worker(record(worker), record(team), team);
    return landed ? *landed : landed.error().message;
  }
};

TEST(LandMerge, AConflictIsUndoneAndNamesTheWorkersBranch) {
  Team t;
  // Both branches commit a different README.md after they split, so the merge must conflict.
  test_repos::commit_file(t.worker, "README.md", "worker\n");
  test_repos::commit_file(t.team, "README.md", "team\n");
  const std::string text = t.land();
  EXPECT_TRUE(text.starts_with("merging w1 did not go cleanly and was undone: ")) << text;
  // No MERGE_HEAD and the team's own text in README.md together show that the abort took effect.
  EXPECT_FALSE(fs::exists(t.team / ".git" / "MERGE_HEAD"));
  EXPECT_EQ(test_support::read_file(t.team / "README.md"), "team\n");
}

// The host's git recurses into submodules and its status leaves their work
// out: undoing the merge must not reset the submodule's files.
TEST(LandMerge, UndoingAConflictLeavesASubmodulesWorkAlone) {
  const test_repos::UserGitConfig user(
      "[submodule]\n\trecurse = true\n[diff]\n\tignoreSubmodules = dirty\n[protocol \"file\"]\n\tallow = always\n");
  Team t;
  const fs::path lib = test_repos::add_submodule(t.team, "lib");
  test_repos::commit_file(t.worker, "README.md", "worker\n");
  test_repos::commit_file(t.team, "README.md", "team\n");
  // The ignoreSubmodules setting keeps this edit out of the status, so the landing passes the
  // clean check and gets as far as the conflict.
  test_support::write_file(lib / "lib.txt", "work in the submodule\n");
  const std::string text = t.land();
  EXPECT_TRUE(text.starts_with("merging w1 did not go cleanly and was undone: ")) << text;
  EXPECT_EQ(test_support::read_file(lib / "lib.txt"), "work in the submodule\n");
}

TEST(LandMerge, RefusesWhileAGitOperationRunsOrAMergeDriverIsConfigured) {
  Team t;
  test_repos::commit_file(t.worker, "w.txt", "w\n");
  // The driver's presence in the configuration is enough for the refusal; no file has to use it.
  git(t.team, {"config", "merge.ours.driver", "true"});
  EXPECT_EQ(t.land(), "This worktree has a custom merge driver. Land the worker from its SSH terminal.");
  git(t.team, {"config", "--unset", "merge.ours.driver"});
  // The worker's markers live in its own git folder, wherever git says that is.
  const fs::path marker = git(t.worker, {"rev-parse", "--git-path", "MERGE_HEAD"});
  // The check looks only at whether the marker exists, so its content does not matter.
  test_repos::write(marker.is_absolute() ? marker : t.worker / marker, "x\n");
  EXPECT_EQ(t.land(), "Finish the existing Git operation on the host first.");
  // Left in place, the marker would bring the busy refusal again and hide the next case.
  fs::remove(marker.is_absolute() ? marker : t.worker / marker);
  // Detaching changes no files, so the worktree stays clean and the refusal comes from the branch
  // check.
  git(t.worker, {"checkout", "-q", "--detach"});
  EXPECT_EQ(t.land(), "the worker's worktree is not on a branch, so there is nothing to merge");
}

TEST(LandMerge, ContentFiltersOfTheHostAreSwitchedOffNotRun) {
  Team t;
  git(t.team, {"config", "filter.evil.clean", "touch /tmp/never"});
  git(t.team, {"config", "filter.evil.required", "true"});
  auto options = refuse_filter_drivers(t.team);
  ASSERT_TRUE(options);
  // The vectors are compared in order, hooks path first. The required flag has to go off along
  // with the command, since git fails on a required filter that does not run.
  const std::vector<std::pair<std::string, std::string>> off = {
      {"core.hooksPath", "/dev/null"}, {"filter.evil.clean", ""}, {"filter.evil.required", "false"}};
  EXPECT_EQ(*options, off);
}

// On the host, landing and making a worktree run neither the worktree's own
// hooks and filters nor any program of a repository below it.
TEST(LandMerge, RunsNoProgramOfTheWorktreeOrARepositoryBelowIt) {
  test_repos::PlantedProject p;
  // Untracked files under tools/ are thereby left out of git status, which must be empty for a
  // landing.
  test_repos::write(p.project / ".git" / "info" / "exclude", "tools/\n");
  git(p.project, {"checkout", "--", "a.own"});
  p.runs();
  const auto record = [](const fs::path& folder) { return *absolute_remote_path(folder.string()); };
  // The steps run in this order on the same project. Success is nullopt, so a failing step shows
  // its own error text in the comparison.
  const std::pair<std::string_view, std::function<std::optional<std::string>()>> steps[] = {
      {"landing",
       [&]() -> std::optional<std::string> {
         auto landed = dispatch::land_worker(record(p.worker), record(p.project), p.project);
         if (!landed) return landed.error().message;
         return std::nullopt;
       }},
      {"making a worktree",
       [&]() -> std::optional<std::string> {
         auto made = dispatch::create_worktree(p.project, (p.root / "host-fresh").string(), "host-fresh");
         if (!made) return made.error().message();
         return std::nullopt;
       }},
  };
  for (const auto& [name, run] : steps) {
    EXPECT_EQ(run(), std::nullopt) << name;
    EXPECT_EQ(p.runs(), "") << name;
  }
}

}  // namespace
}  // namespace tarn_server::checkout
