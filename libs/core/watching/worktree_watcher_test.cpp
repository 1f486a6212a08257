// The watcher on real folders of a real repository: bursts become records,
// ignored trees and git's other files stay quiet, new folders get watched.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/git.hpp"
#include "core/test_repos.hpp"
#include "core/watching/worktree_watcher.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn_core::watching {
namespace {

using test_repos::git;
using test_repos::write;

// Every record the watcher hands on, waited for by content, never by time.
struct Records {
  // Guards `seen`, which the watcher's thread fills while the test's thread searches it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<WorktreeChanged> seen;

  WorktreeWatcher::Callback sink() {
    return [this](WorktreeChanged record) {
      std::lock_guard lock(mutex);
      seen.push_back(std::move(record));
      changed.notify_all();
    };
  }
  // The records up to and including the first that `done` accepts.
  std::vector<WorktreeChanged> until(const std::function<bool(const WorktreeChanged&)>& done) {
    std::unique_lock lock(mutex);
    // Kept across wake-ups, so a record already turned down is not tested again.
    std::size_t looked = 0;
    std::vector<WorktreeChanged> out;
    // The 60 seconds only bound a failing test; a match ends the wait at once.
    const bool found = changed.wait_for(lock, std::chrono::seconds(60), [&] {
      for (; looked < seen.size(); ++looked) {
        if (done(seen[looked])) {
          out.assign(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(looked) + 1);
          // What is returned is also removed, so the next call looks only at later records. If the
          // second of three records matches, two are handed out and one stays.
          seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(looked) + 1);
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(found) << "no such record";
    return out;
  }
};

// Folders are named relative to the worktree, and "" stands for its root.
bool lists(const WorktreeChanged& r, const std::string& folder) {
  return std::ranges::find(r.directories, folder) != r.directories.end();
}

struct Watched {
  fs::path w = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("watch") / "w"));
  // Declared before `watcher` and so destroyed after it: the callback holds a pointer to these
  // records until the thread has been joined.
  Records records;
  std::unique_ptr<WorktreeWatcher> watcher;

  Watched() {
    // The rules and files are in place before the watcher starts, so "build" is already ignored in
    // the first walk and these writes produce no records.
    write(w / ".gitignore", "build/\n");
    write(w / "build" / "deep" / "x.o", "");
    write(w / "src" / "lib" / "a.c", "");
    auto started = WorktreeWatcher::start(w, "as-given", records.sink());
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    if (started) watcher = std::move(*started);
  }
  // A write that ends a test's wait: everything before it has been reported.
  std::vector<WorktreeChanged> settle(const std::string& name = "sentinel") {
    write(w / name, "x");
    // Either kind of record will do, because one with `everything` set need not list the root.
    return records.until([](const WorktreeChanged& r) { return r.everything || lists(r, ""); });
  }
};

TEST(WorktreeWatcher, WatchesOnlyWhatTheIgnoreRulesLetThrough) {
  const auto w = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("watch") / "w"));
  write(w / ".gitignore", "node_modules/\n");
  write(w / "node_modules" / "a" / "b" / "index.js", "");
  write(w / "src" / "x" / "y.c", "");
  auto folders = list_watch_folders(w, w, kWatchBudget);
  ASSERT_TRUE(folders);
  // The order is part of the check: the walk goes level by level, the root first.
  EXPECT_EQ(*folders, (std::vector<fs::path>{w, w / "src", w / "src" / "x"}));
  // Three folders do not fit a budget of 2, which gives no list at all, whereas the ignored folder
  // in the next check gives an empty one.
  EXPECT_EQ(list_watch_folders(w, w, 2), std::nullopt);
  EXPECT_EQ(list_watch_folders(w, w / "node_modules", 10), std::vector<fs::path>{});
  EXPECT_EQ(git::find_git_folder(w), w / ".git");
}

TEST(WorktreeWatcher, ABurstIsOneRecordNamingItsFolders) {
  Watched t;
  ASSERT_TRUE(t.watcher);
  for (int i = 0; i < 10; ++i) write(t.w / "src" / "lib" / "a.c", std::to_string(i));
  write(t.w / "top.txt", "x");
  // top.txt is written last and lies in the root, so the record naming "" closes the wait.
  auto got = t.records.until([](const WorktreeChanged& r) { return lists(r, ""); });
  const auto& last = got.back();
  EXPECT_EQ(last.worktree_path, "as-given");
  // A burst split by a slow machine may name src/lib earlier; it is never lost.
  bool lib = false;
  for (const auto& r : got) lib = lib || lists(r, "src/lib");
  EXPECT_TRUE(lib);
  EXPECT_FALSE(last.everything);
}

TEST(WorktreeWatcher, IgnoredTreesAndGitsOtherFilesStayQuiet) {
  Watched t;
  ASSERT_TRUE(t.watcher);
  write(t.w / "build" / "deep" / "x.o", "rebuilt");
  // The git folder is watched, so this write does reach the watcher; it must be filtered out
  // rather than set `git`.
  git(t.w, {"config", "core.quietcheck", "true"});  // writes .git/config only
  for (const auto& r : t.settle()) {
    EXPECT_FALSE(lists(r, "build/deep"));
    EXPECT_FALSE(r.git);
  }
}

TEST(WorktreeWatcher, StagingSetsGitAndIgnoreRulesAskForEverything) {
  Watched t;
  ASSERT_TRUE(t.watcher);
  write(t.w / "new.txt", "x");
  // Takes the record of the plain write out first, so that the next wait is about the staging.
  t.records.until([](const WorktreeChanged& r) { return lists(r, ""); });
  git(t.w, {"add", "new.txt"});
  t.records.until([](const WorktreeChanged& r) { return r.git; });
  // A changed ignore file can alter which folders count, so the record asks for everything and
  // lists no folders.
  write(t.w / "src" / ".gitignore", "*.tmp\n");
  auto got = t.records.until([](const WorktreeChanged& r) { return r.everything; });
  EXPECT_TRUE(got.back().directories.empty());
}

TEST(WorktreeWatcher, NewFoldersAreWatchedFromThenOn) {
  Watched t;
  ASSERT_TRUE(t.watcher);
  const auto before = t.watcher->watched_count();
  // Moved in whole, so the tree is complete when the watcher walks it.
  const auto staging = t.w.parent_path() / "staging";
  fs::create_directories(staging / "fresh" / "a" / "b");
  fs::rename(staging / "fresh", t.w / "fresh");
  t.records.until([](const WorktreeChanged& r) { return lists(r, ""); });
  write(t.w / "fresh" / "a" / "b" / "c.txt", "x");
  t.records.until([](const WorktreeChanged& r) { return lists(r, "fresh/a/b"); });
  // The three are fresh, fresh/a and fresh/a/b.
  EXPECT_EQ(t.watcher->watched_count(), before + 3);
  fs::create_directories(t.w / "build" / "more");  // inside an ignored, unwatched folder
  // The rule "build/" does not match "build2", so this is the one folder that raises the count,
  // from 3 to 4 above the start.
  fs::create_directories(t.w / "build2");
  // New trees are watched while a burst is drained, before its record is delivered, so the count
  // is up to date once this returns.
  t.settle();
  EXPECT_EQ(t.watcher->watched_count(), before + 4);
}

TEST(WorktreeWatcher, ADeletedFolderGivesItsPlaceInTheBudgetBack) {
  const auto w = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("watch") / "w"));
  Records records;
  auto watcher = WorktreeWatcher::start(w, "w", records.sink(), 2);  // the root and one more
  ASSERT_TRUE(watcher);
  const auto count_becomes = [&](std::size_t wanted) {
    return test_support::wait_for([&] { return (*watcher)->watched_count() == wanted; }, std::chrono::seconds(20));
  };
  fs::create_directories(w / "a");
  ASSERT_TRUE(count_becomes(2));
  fs::remove(w / "a");
  // "b" must wait for this: while the count is still 2 there is no room, and a new folder would
  // get no watch.
  ASSERT_TRUE(count_becomes(1));
  fs::create_directories(w / "b");
  ASSERT_TRUE(count_becomes(2));
  // Only a watch on "b" itself can report this write as folder "b", so it proves the freed place
  // was used.
  write(w / "b" / "x.txt", "x");
  records.until([](const WorktreeChanged& r) { return lists(r, "b"); });
}

TEST(WorktreeWatcher, RefusesAWorktreeOverTheBudget) {
  const auto w = fs::canonical(test_support::make_temp_dir("watch"));
  for (std::size_t i = 0; i < kWatchBudget; ++i) fs::create_directories(w / fmt::format("d{}", i));
  Records records;
  auto started = WorktreeWatcher::start(w, "w", records.sink());  // 4,001 with the root
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "the worktree has more than 4000 folders to watch");
  EXPECT_EQ(started.error().kind, WatchStartError::Kind::TooManyFolders);
  // One folder fewer makes exactly 4,000 with the root, which is still allowed.
  fs::remove(w / "d0");
  EXPECT_TRUE(WorktreeWatcher::start(w, "w", records.sink()));
}

}  // namespace
}  // namespace tarn_core::watching
