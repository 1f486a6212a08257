/*
 * Runs the turn comparison against real git repositories in temporary folders, since its results
 * rest on what git prints. The tests take a snapshot, change files or commit as an agent would,
 * and check the reported kinds, the committed paths or the recorded states. One puts a wrapper
 * script ahead of git on PATH to make files vanish at a precise moment.
 */
#include "core/changes/turn_changes.hpp"

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;
using test_repos::git;
using test_repos::write;
using T = TurnChangeKind;

TEST(TurnChanges, ClassifiesWhatTheTurnDidToEachPath) {
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("turn") / "r");
  for (const auto* name : {"a.txt", "c.txt", "d.txt", "e.txt"}) test_repos::commit_file(repo, name, "base\n");
  write(repo / "a.txt", "before the turn\n");
  write(repo / "c.txt", "to be staged\n");
  // Dirty before the turn and untouched during it, so both snapshots agree and e.txt must not
  // appear in the expected list.
  write(repo / "e.txt", "left alone\n");
  auto start = worktree_snapshot(repo, {});
  ASSERT_TRUE(start) << start.error().message();
  ASSERT_TRUE(start->head);

  write(repo / "new.txt", "fresh\n");
  test_repos::commit_file(repo, "b.txt", "committed\n");
  // Restores the committed text, so the status no longer lists a.txt and the change made before
  // the turn reads as reverted.
  git(repo, {"checkout", "--", "a.txt"});
  git(repo, {"add", "c.txt"});
  fs::remove(repo / "d.txt");

  auto changes = end_turn_changes(repo, *start, TurnWindow{10, 20, false});
  ASSERT_TRUE(changes) << changes.error().message();
  // Files come in path order. b.txt is clean in both snapshots and is known only from the commit.
  EXPECT_EQ(json::to_json(*changes),
            R"({"startedAt":10,"endedAt":20,"shared":false,"truncated":false,"files":[)"
            R"({"path":"a.txt","originalPath":null,"kind":"reverted"},)"
            R"({"path":"b.txt","originalPath":null,"kind":"committed"},)"
            R"({"path":"c.txt","originalPath":null,"kind":"staged"},)"
            R"({"path":"d.txt","originalPath":null,"kind":"deleted"},)"
            R"({"path":"new.txt","originalPath":null,"kind":"added"}]})");
}

TEST(TurnChanges, AFileGoneBetweenTheStatusAndItsDigestCouldNotBeExamined) {
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("turn-gone") / "r");
  test_repos::commit_file(repo, "gone.txt", "base\n");
  write(repo / "gone.txt", "changed\n");
  write(repo / "new.txt", "untracked\n");
  // A git that, once it has told the status, sees the agent delete the files.
  const auto real_git = process::find_on_path("git");
  ASSERT_TRUE(real_git);
  const fs::path bin = test_support::make_temp_dir("turn-gone-bin");
  test_support::write_file(bin / "git", "#!/bin/sh\n\"$TARN_TEST_REAL_GIT\" \"$@\"; status=$?\n"
                                        "for arg; do [ \"$arg\" = status ] && rm -f gone.txt new.txt; done\n"
                                        "exit $status\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  // The script needs the full path of the real git: with its own folder first on PATH, a plain
  // `git` would call the script again.
  test_support::ScopedEnv real("TARN_TEST_REAL_GIT", real_git->c_str());
  const std::string path = bin.string() + ":" + std::getenv("PATH");
  test_support::ScopedEnv wrapped("PATH", path.c_str());

  auto snapshot = worktree_snapshot(repo, {});
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  // Shows that the wrapper did delete the files; otherwise the digests below would be of their
  // content.
  ASSERT_FALSE(fs::exists(repo / "gone.txt"));
  for (const char* name : {"gone.txt", "new.txt"}) {
    ASSERT_TRUE(snapshot->states.contains(name)) << name;
    EXPECT_TRUE(std::holds_alternative<digest::Unavailable>(snapshot->states.at(name).digest)) << name;
  }
}

TEST(TurnChanges, UnbornStartListsEveryCommittedPath) {
  const auto repo = test_support::make_temp_dir("turn-unborn");
  git(repo, {"init", "--quiet"});
  auto start = worktree_snapshot(repo, {});
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->head);
  test_repos::commit_file(repo, "x.txt", "x\n");
  test_repos::commit_file(repo, "y/z.txt", "z\n");
  // With no start head the names come from `git log` over both commits, so this also covers the
  // line feeds it puts before them.
  auto paths = changed_paths(repo, start->head, worktree_snapshot(repo, {})->head);
  ASSERT_TRUE(paths) << paths.error().message();
  EXPECT_EQ(paths->first, (std::vector<std::string>{"x.txt", "y/z.txt"}));
  EXPECT_FALSE(paths->second);
}

TEST(TurnChanges, SnapshotRecordsAtMostFiveHundredUntrackedPaths) {
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("turn-many") / "r");
  // Counting from 1000 keeps every name at four digits, so byte order is number order, f1000 to
  // f1501.
  for (int i = 0; i < 502; ++i) write(repo / ("f" + std::to_string(1000 + i)), "x");
  auto snapshot = worktree_snapshot(repo, {"f1501"});
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->truncated);
  // f1000 to f1499 fill the 500 places, f1500 is skipped and sets truncated, and f1501 gets in as
  // a tracked path: 501 in all.
  EXPECT_EQ(snapshot->states.size(), 501u);
  EXPECT_TRUE(snapshot->states.contains("f1501"));
}

}  // namespace
}  // namespace tarn_core::changes
