// Every file operation against a folder that another thread keeps swapping
// with a link to a folder outside the worktree.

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
  Swapper(const fs::path& a, const fs::path& b)
      : thread_([this, a, b] {
          while (!stop_.load()) {
            if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
          }
        }) {}
  ~Swapper() {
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
    fs::create_symlink(absolute ? outside : fs::path("../outside"), w / "sub.swap");
    outside_entries = entries_of(outside);
  }
};

TEST(WorktreeRace, ASwappedFolderLinkNeverLeadsAnOperationOutside) {
  for (bool absolute : {false, true}) {
    Racing r(absolute);
    SCOPED_TRACE(fs::read_symlink(r.w / "sub.swap").string());
    int inside = 0, refused = 0, leaks = 0;
    {
      Swapper swapper(r.w / "sub", r.w / "sub.swap");
      // Until both states were met, so the race surely ran, within a limit.
      for (int i = 0; i < 20000 && (i < 2000 || inside == 0 || refused == 0); ++i) {
        auto text = read_text_file(r.w, "sub/note.txt");
        if (text) {
          ++inside;
          if (text->content != "inside\n") ++leaks;
        } else if (text.error().kind == K::OutsideWorktree) {
          ++refused;
        }
        if (auto image = read_image_file(r.w, "sub/pic.png"); image && image->data != "aW5zaWRl") ++leaks;
        if (i % 8 == 0) {
          (void)write_text_file(r.w, "sub/note.txt", "inside\n", std::nullopt);
          (void)create_entry_in_worktree(r.w, "sub", "made.txt", false);
          (void)delete_file_in_worktree(r.w, "sub/made.txt");
          (void)rename_file_in_worktree(r.w, "sub/pic.png", "pic2.png");
          (void)rename_file_in_worktree(r.w, "sub/pic2.png", "pic.png");
        }
        if (i % 50 == 0) {
          if (auto listing = list_directory(r.w, "sub")) {
            for (const auto& entry : listing->entries) leaks += entry.name == "only-outside.txt";
          }
        }
      }
      EXPECT_GT(swapper.swaps(), 0);
    }
    EXPECT_EQ(leaks, 0);
    EXPECT_GT(inside, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(entries_of(r.outside), r.outside_entries);
    EXPECT_EQ(test_support::read_file(r.outside / "note.txt"), "secret\n");
    EXPECT_EQ(test_support::read_file(r.outside / "pic.png"), "secret");
  }
}

}  // namespace
}  // namespace tarn_core::files
