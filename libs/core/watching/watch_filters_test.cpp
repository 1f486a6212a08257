// The watcher's pure decisions: the walk filter, what an event path notes and
// how a burst becomes a record.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/watching/watch_filters.hpp"

namespace tarn_core::watching {
namespace {

TEST(WatchFilters, WalkSkipsOnlyExactlyDotGit) {
  EXPECT_FALSE(keep_walk_entry(".git"));
  for (auto name : {".gitignore", ".gitmodules", ".github", ".GIT", "src"}) EXPECT_TRUE(keep_walk_entry(name)) << name;
}

TEST(WatchFilters, EventPathsNoteFoldersAndGitState) {
  struct Row {
    const char* path;
    std::set<std::string> folders;
    bool git, ignore;
  };
  const Row rows[] = {
      {"/w/src/app/main.c", {"src/app"}, false, false},
      {"/w/README", {""}, false, false},
      {"/w", {""}, false, false},
      {"/w/docs/.gitignore", {"docs"}, false, true},
      {"/w/vendor/lib/.git/HEAD", {}, false, false},
      {"/w/.git/index", {}, true, false},
      {"/w/.git/HEAD", {}, true, false},
      {"/w/.git/info/exclude", {}, false, true},
      {"/w/.git/index.lock", {}, false, false},
      {"/w/.git/refs/heads/main", {}, false, false},
      {"/w/.git/ORIG_HEAD", {}, false, false},
      {"/elsewhere/x", {}, false, false},
      {"/w/ab/x", {"ab"}, false, false},
  };
  for (const auto& row : rows) {
    PendingWorktreeChanges pending;
    note_event_path(pending, "/w", fs::path("/w/.git"), row.path);
    EXPECT_EQ(pending.directories, row.folders) << row.path;
    EXPECT_EQ(pending.git_state_changed, row.git) << row.path;
    EXPECT_EQ(pending.ignore_rules_changed, row.ignore) << row.path;
  }
  // Without a git folder the worktree's own .git is dropped by name.
  PendingWorktreeChanges none;
  note_event_path(none, "/w", std::nullopt, "/w/.git/index");
  EXPECT_TRUE(none.empty());
  // A linked worktree's git folder lies elsewhere; /w/a is not inside /w/ab.
  PendingWorktreeChanges linked;
  note_event_path(linked, "/w", fs::path("/main/.git/worktrees/w"), "/main/.git/worktrees/w/HEAD");
  note_event_path(linked, "/w", fs::path("/main/.git/worktrees/w"), "/w/a/x");
  note_event_path(linked, "/w", fs::path("/main/.git/worktrees/w"), "/w/a/y");
  EXPECT_EQ(linked.directories, (std::set<std::string>{"a"}));
  EXPECT_TRUE(linked.git_state_changed);
}

TEST(WatchFilters, BurstsOfMoreThanTwoHundredFoldersAskForEverything) {
  PendingWorktreeChanges pending;
  for (int i = 0; i < 200; ++i) pending.directories.insert(fmt::format("d{:03}", i));
  auto listed = take_worktree_changed(PendingWorktreeChanges(pending), "/w");
  EXPECT_EQ(listed.directories.size(), 200u);
  EXPECT_FALSE(listed.everything);
  pending.directories.insert("d200");
  auto all = take_worktree_changed(std::move(pending), "/w");
  EXPECT_EQ(all, (WorktreeChanged{"/w", {}, true, false}));

  PendingWorktreeChanges rules;
  rules.ignore_rules_changed = true;
  rules.directories.insert("docs");
  EXPECT_EQ(take_worktree_changed(std::move(rules), "/w"), (WorktreeChanged{"/w", {}, true, false}));
  PendingWorktreeChanges index;
  index.git_state_changed = true;
  EXPECT_EQ(take_worktree_changed(std::move(index), "/w"), (WorktreeChanged{"/w", {}, false, true}));
}

}  // namespace
}  // namespace tarn_core::watching
