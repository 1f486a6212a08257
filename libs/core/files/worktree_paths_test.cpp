// Worktree paths and the explorer's create, rename and delete on a real
// folder with links inside and outside it.

#include <gtest/gtest.h>

#include "core/files/file_operations.hpp"
#include "core/files/worktree_paths.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::files {
namespace {

using test_repos::write;
using K = FileError::Kind;

struct Tree {
  fs::path root = test_support::make_temp_dir("paths");
  fs::path w = root / "w";
  fs::path outside = root / "outside";
  Tree() {
    write(w / "a" / "b.txt", "b");
    write(w / "top.txt", "top");
    write(outside / "secret.txt", "no");
    fs::create_directories(w / ".git");
    fs::create_symlink(outside, w / "out");
    fs::create_symlink(w / "a" / "b.txt", w / "link.txt");
    fs::create_directories(root / "wx");  // a sibling whose name begins with the worktree's
    fs::create_symlink(root / "wx", w / "sib");
  }
};

std::string error_text(const auto& result) { return result ? std::string("ok") : result.error().message(); }

TEST(WorktreePaths, RefusesEveryPathThatIsNotPlainNames) {
  Tree t;
  for (std::string_view bad : std::initializer_list<std::string_view>{"../w/top.txt", "/etc/passwd", "./top.txt", ".", "a/../top.txt", "a\\b.txt",
                               std::string_view("a\0b", 3)}) {
    auto resolved = resolve_in_worktree(t.w, bad);
    ASSERT_FALSE(resolved) << bad;
    EXPECT_EQ(resolved.error(), FileError::of(K::InvalidPath, std::string(bad)));
  }
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "../x")), "not a valid path inside the worktree: ../x");
}

TEST(WorktreePaths, ResolvesInnerDotsRootAndLinksThatStayInside) {
  Tree t;
  const auto canonical = fs::canonical(t.w);
  EXPECT_EQ(*resolve_in_worktree(t.w, ""), canonical);
  EXPECT_EQ(*resolve_in_worktree(t.w, "a/./b.txt"), canonical / "a" / "b.txt");
  EXPECT_EQ(*resolve_in_worktree(t.w, "a//b.txt/"), canonical / "a" / "b.txt");
  EXPECT_EQ(*resolve_in_worktree(t.w, "link.txt"), canonical / "a" / "b.txt");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "out/secret.txt")), "out/secret.txt points outside the worktree");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "out")), "out points outside the worktree");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "sib")), "sib points outside the worktree");
  EXPECT_EQ(error_text(resolve_in_worktree(t.w, "gone.txt")), "gone.txt does not exist");
  // A missing path passes the change check; one through an outside link does not.
  EXPECT_TRUE(check_change_path(t.w, "gone.txt"));
  EXPECT_FALSE(check_change_path(t.w, "out/secret.txt"));
  EXPECT_FALSE(check_change_path(t.w, "../x"));
}

TEST(WorktreePaths, FoldersMustBeFoldersOutsideGit) {
  Tree t;
  EXPECT_TRUE(resolve_folder_in_worktree(t.w, ""));
  EXPECT_TRUE(resolve_folder_in_worktree(t.w, "a"));
  EXPECT_EQ(error_text(resolve_folder_in_worktree(t.w, "top.txt")), "top.txt is not a folder");
  EXPECT_EQ(error_text(resolve_folder_in_worktree(t.w, ".git")), "not a valid path inside the worktree: .git");
}

TEST(WorktreePaths, EntryNameRule) {
  for (std::string_view bad : std::initializer_list<std::string_view>{"", ".", "..", ".git", ".GiT", "con.md", "aux", "LPT9.txt", "com1", "name.", " name",
                               "name ", "a:b", "a\tb", "a/b", "a\\b", "a*b", "a?b", "a\"b", "a<b", "a|b",
                               "a\xC2\x85" "b"}) {
    EXPECT_FALSE(is_valid_entry_name(bad)) << bad;
  }
  for (std::string_view good : std::initializer_list<std::string_view>{"COM0", "LPT0.txt", "console.md", "café.txt", "Ärger", ".env", "a b", ".gitignore"}) {
    EXPECT_TRUE(is_valid_entry_name(good)) << good;
  }
}

TEST(FileOperations, CreateAnswersTheRelativePathAndNeverOverwrites) {
  Tree t;
  EXPECT_EQ(*create_entry_in_worktree(t.w, "a", "x", false), "a/x");
  EXPECT_EQ(*create_entry_in_worktree(t.w, "", "docs", true), "docs");
  EXPECT_TRUE(fs::is_regular_file(t.w / "a" / "x"));
  EXPECT_TRUE(fs::is_directory(t.w / "docs"));
  EXPECT_EQ(error_text(create_entry_in_worktree(t.w, "", "top.txt", false)),
            "could not read top.txt: File exists (os error 17)");
  EXPECT_EQ(test_support::read_file(t.w / "top.txt"), "top");
  EXPECT_EQ(error_text(create_entry_in_worktree(t.w, "", "con.md", false)),
            "not a valid path inside the worktree: con.md");
  EXPECT_EQ(error_text(create_entry_in_worktree(t.w, ".GIT/hooks", "x", false)),
            "not a valid path inside the worktree: x");
  EXPECT_EQ(create_entry_in_worktree(t.w, "missing", "x", true).error().kind, K::NotFound);
  EXPECT_EQ(create_entry_in_worktree(t.w, "out", "x", false).error().kind, K::OutsideWorktree);
  EXPECT_FALSE(fs::exists(t.outside / "x"));
}

TEST(FileOperations, RenameKeepsBothEntriesWhenTheTargetExists) {
  Tree t;
  EXPECT_EQ(*rename_file_in_worktree(t.w, "a/b.txt", "b.txt"), "a/b.txt");
  EXPECT_EQ(*rename_file_in_worktree(t.w, "a/b.txt", "c.txt"), "a/c.txt");
  EXPECT_TRUE(fs::exists(t.w / "a" / "c.txt"));
  test_repos::write(t.w / "a" / "d.txt", "d");
  auto refused = rename_file_in_worktree(t.w, "a/c.txt", "d.txt");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, K::Io);
  EXPECT_EQ(test_support::read_file(t.w / "a" / "c.txt"), "b");
  EXPECT_EQ(test_support::read_file(t.w / "a" / "d.txt"), "d");
  EXPECT_EQ(error_text(rename_file_in_worktree(t.w, "a", "z")), "a is not a file");
  EXPECT_EQ(error_text(rename_file_in_worktree(t.w, "link.txt", "z")), "link.txt is not a file");
  EXPECT_EQ(error_text(rename_file_in_worktree(t.w, "top.txt", ".git")), "not a valid path inside the worktree: top.txt");
  EXPECT_EQ(rename_file_in_worktree(t.w, "nope.txt", "z").error().kind, K::Io);
}

TEST(FileOperations, DeleteRemovesOnlyRegularFiles) {
  Tree t;
  EXPECT_EQ(error_text(delete_file_in_worktree(t.w, "a")), "a is not a file");
  EXPECT_EQ(error_text(delete_file_in_worktree(t.w, "link.txt")), "link.txt is not a file");
  EXPECT_TRUE(fs::exists(t.w / "a" / "b.txt"));
  EXPECT_EQ(error_text(delete_file_in_worktree(t.w, "gone.txt")),
            "could not read gone.txt: No such file or directory (os error 2)");
  EXPECT_FALSE(delete_file_in_worktree(t.w, "out/secret.txt"));
  EXPECT_TRUE(fs::exists(t.outside / "secret.txt"));
  EXPECT_TRUE(delete_file_in_worktree(t.w, "a/b.txt"));
  EXPECT_FALSE(fs::exists(t.w / "a" / "b.txt"));
}

TEST(FileOperations, RenameNoReplaceRefusesNulAndExistingTargets) {
  Tree t;
  EXPECT_EQ(rename_no_replace(t.w / "top.txt", fs::path(std::string("x\0y", 3))).error(),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(rename_no_replace(t.w / "top.txt", t.w / "a" / "b.txt").error().value(), EEXIST);
}

}  // namespace
}  // namespace tarn_core::files
