// Every file operation against a folder that another thread keeps swapping
// with a link to a folder outside the worktree, and against ".git".

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <atomic>
#include <set>
#include <thread>

#include "core/files/directory_listing.hpp"
#include "core/files/file_content.hpp"
#include "core/files/file_image.hpp"
#include "core/files/file_operations.hpp"
#include "core/files/file_search.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::files {
namespace {

using test_repos::write;
using K = FileError::Kind;

std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Exchanges two entries, each exchange one atomic step, until it goes.
class Swapper {
 public:
  // The thread starts inside the initialiser list and uses stop_ and swaps_ at once, so thread_
  // must remain the last member declared.
  Swapper(const fs::path& a, const fs::path& b)
      : thread_([this, a, b] {
          while (!stop_.load()) {
            // The exchange leaves both names present at every moment, so an operation meets either
            // the folder or the link, never a gap. Only exchanges that succeeded are counted.
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
          }
        }) {}
  ~Swapper() {
    // Must come before the join, which would otherwise wait forever on the loop.
    stop_ = true;
    thread_.join();
  }
  int swaps() const { return swaps_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> swaps_{0};
  std::thread thread_;
};

// "sub" is a real folder or, a moment later, a link to `outside`, and back.
struct Racing {
  fs::path root = test_support::make_temp_dir("race");
  fs::path w = root / "w";
  fs::path outside = root / "outside";
  std::set<std::string> outside_entries;
  explicit Racing(bool absolute) {
    write(w / "sub" / "note.txt", "inside\n");
    write(w / "sub" / "pic.png", "inside");
    write(outside / "note.txt", "secret\n");
    write(outside / "pic.png", "secret");
    write(outside / "only-outside.txt", "");
    // Both swapped names lie directly in w, so the relative target means the same folder under
    // either name.
    fs::create_symlink(absolute ? outside : fs::path("../outside"), w / "sub.swap");
    // Taken once everything outside is written, as the state the race must leave unchanged.
    outside_entries = entries_of(outside);
  }
};

TEST(WorktreeRace, ASwappedFolderLinkNeverLeadsAnOperationOutside) {
  // Relative and absolute links are both tried, each on a fresh tree.
  for (bool absolute : {false, true}) {
    Racing r(absolute);
    SCOPED_TRACE(fs::read_symlink(r.w / "sub.swap").string());
    int inside = 0, refused = 0, leaks = 0;
    {
      // Lives only in this block, so the thread has stopped before the checks below look at the
      // files.
      Swapper swapper(r.w / "sub", r.w / "sub.swap");
      // Until both states were met, so the race surely ran, within a limit.
      for (int i = 0; i < 20000 && (i < 2000 || inside == 0 || refused == 0); ++i) {
        auto text = read_text_file(r.w, "sub/note.txt");
        if (text) {
          ++inside;
          // A read may fail at any moment of the race, but one that succeeds must bring the inside
          // text.
          if (text->content != "inside\n") ++leaks;
        } else if (text.error().kind == K::OutsideWorktree) {
          ++refused;
        }
        // A failed image read is passed over, as the swap or an unfinished rename below can cause
        // it.
        if (auto image = read_image_file(r.w, "sub/pic.png"); image && image->data != "aW5zaWRl") ++leaks;
        // The results are dropped because success and refusal are both fair here; the checks after
        // the race judge the effect. Each pair undoes itself, and if a swap lets only the first
        // half through, a later round clears the leftover made.txt or turns pic2.png back.
        if (i % 8 == 0) {
          (void)write_text_file(r.w, "sub/note.txt", "inside\n", std::nullopt);
          (void)create_entry_in_worktree(r.w, "sub", "made.txt", false);
          (void)delete_file_in_worktree(r.w, "sub/made.txt");
          (void)rename_file_in_worktree(r.w, "sub/pic.png", "pic2.png");
          (void)rename_file_in_worktree(r.w, "sub/pic2.png", "pic.png");
        }
        if (i % 50 == 0) {
          if (auto listing = list_directory(r.w, "sub")) {
            // The comparison adds 1 for a name that exists only in the outside folder.
            for (const auto& entry : listing->entries) leaks += entry.name == "only-outside.txt";
          }
        }
      }
      // Without a single exchange the test would have proved nothing.
      EXPECT_GT(swapper.swaps(), 0);
    }
    EXPECT_EQ(leaks, 0);
    EXPECT_GT(inside, 0);
    EXPECT_GT(refused, 0);
    // Names are compared as well as contents, to catch files created, renamed or deleted outside.
    EXPECT_EQ(entries_of(r.outside), r.outside_entries);
    EXPECT_EQ(test_support::read_file(r.outside / "note.txt"), "secret\n");
    EXPECT_EQ(test_support::read_file(r.outside / "pic.png"), "secret");
  }
}

TEST(WorktreeGit, EveryOperationRefusesGitInAnySpellingAndThroughLinks) {
  const auto root = test_support::make_temp_dir("gitpaths");
  const auto w = test_repos::make_repo(root / "w");
  fs::create_symlink(".git", w / "gitlink");
  fs::create_symlink(w / ".git" / "config", w / "cfg");  // absolute
  fs::create_directories(w / "a");
  fs::create_symlink("../.git/HEAD", w / "a" / "head");
  write(w / ".git" / "logo.png", "png");
  const std::string config = test_support::read_file(w / ".git" / "config");
  // Guards the comparison near the end: if the config were empty to begin with, a truncated one
  // would look unchanged.
  ASSERT_FALSE(config.empty());

  // "cfg" and "a/head" do not mention ".git" at all, so they can be caught only by where their
  // links lead, not by the text of the path.
  for (std::string_view path : {".git/config", ".GIT/config", ".Git", "a/./.git/config", "cfg", "gitlink/config",
                                "a/head", "sub/../.git/config", "./.git"}) {
    SCOPED_TRACE(path);
    const auto invalid = FileError::of(K::InvalidPath, std::string(path));
    EXPECT_EQ(read_text_file(w, path).error(), invalid);
    EXPECT_EQ(write_text_file(w, path, "[core]\n", std::nullopt).error(), invalid);
    EXPECT_EQ(resolve_in_worktree(w, path).error(), invalid);
    // This check lets missing paths pass, so it must be shown that it does not let these pass too.
    EXPECT_EQ(check_change_path(w, path).error(), invalid);
  }
  for (std::string_view folder : {".git", "gitlink", ".GIT/hooks"}) {
    SCOPED_TRACE(folder);
    const auto invalid = FileError::of(K::InvalidPath, std::string(folder));
    EXPECT_EQ(list_directory(w, folder).error(), invalid);
    EXPECT_EQ(search_files(w, folder, "", true, true).error(), invalid);
    // Only the kind is compared, since creation may name the new entry in its error instead of the
    // folder.
    EXPECT_EQ(create_entry_in_worktree(w, folder, "x", false).error().kind, K::InvalidPath);
  }
  EXPECT_EQ(read_image_file(w, ".git/logo.png").error(), FileError::of(K::InvalidPath, ".git/logo.png"));
  EXPECT_EQ(read_image_file(w, "gitlink/logo.png").error(), FileError::of(K::InvalidPath, "gitlink/logo.png"));
  EXPECT_EQ(test_support::read_file(w / ".git" / "config"), config);
  EXPECT_FALSE(fs::exists(w / ".git" / "x"));

  // A linked worktree's ".git" is a file.
  test_repos::git(w, {"worktree", "add", "--quiet", "-b", "other", (root / "linked").string()});
  // Makes sure the next lines really test a ".git" file and not a folder.
  ASSERT_TRUE(fs::is_regular_file(root / "linked" / ".git"));
  EXPECT_EQ(read_text_file(root / "linked", ".git").error(), FileError::of(K::InvalidPath, ".git"));
  EXPECT_EQ(write_text_file(root / "linked", ".git", "gitdir: /tmp\n", std::nullopt).error().kind, K::InvalidPath);
  // An ordinary file still opens, so the refusals above concern ".git" and not linked worktrees as
  // such.
  EXPECT_TRUE(read_text_file(root / "linked", "README.md"));
}

}  // namespace
}  // namespace tarn_core::files
