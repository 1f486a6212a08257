/*
 * Tests the listing parser on hand-written text in both line forms and on the output of real git
 * for a path built to look like a second worktree. A table of refs covers the short branch names.
 */
#include "core/worktree_list.hpp"

#include <gtest/gtest.h>

#include "core/test_repos.hpp"
#include "core/worktree_manager.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::git::worktree_manager {
namespace {

TEST(WorktreeList, ParsesBlocksFlagsAndBranches) {
  // Six blocks go in and five entries come out, because the "HEAD ddd" block names no worktree.
  // The second block has carriage returns, which must not end up in its values.
  const std::string text =
      "worktree /r/app\nHEAD aaa\nbranch refs/heads/main\n\n"
      "worktree /r/app-worktrees/x\r\nHEAD bbb\r\ndetached\r\n\n"
      "worktree /r/bare\nbare\n\n"
      "worktree /r/locked\nHEAD ccc\nbranch refs/remotes/origin/y\nlocked being moved\nprunable gitdir file points to non-existent location\n\n"
      "HEAD ddd\nbranch refs/heads/orphan\n\n"
      "worktree /r/twice\nworktree /r/last\nlocked\nprunable\n\n";
  const auto entries = parse_worktree_list(text);
  ASSERT_EQ(entries.size(), 5u);

  EXPECT_EQ(entries[0].path, "/r/app");
  EXPECT_EQ(entries[0].head, "aaa");
  EXPECT_EQ(entries[0].branch, "main");
  EXPECT_FALSE(entries[0].bare || entries[0].locked || entries[0].prunable);

  EXPECT_EQ(entries[1].path, "/r/app-worktrees/x");
  EXPECT_EQ(entries[1].head, "bbb");
  // "detached" is not a key the parser knows; the branch is empty because no "branch" line came.
  EXPECT_EQ(entries[1].branch, std::nullopt);

  EXPECT_TRUE(entries[2].bare);
  EXPECT_EQ(entries[2].head, std::nullopt);
  EXPECT_EQ(entries[2].branch, std::nullopt);

  // Only "refs/heads/" is cut off, so another ref stays whole.
  EXPECT_EQ(entries[3].branch, "refs/remotes/origin/y");
  EXPECT_TRUE(entries[3].locked);
  EXPECT_TRUE(entries[3].prunable);

  // A second "worktree" line in one block replaces the first.
  EXPECT_EQ(entries[4].path, "/r/last");
  EXPECT_TRUE(entries[4].locked && entries[4].prunable);
}

TEST(WorktreeList, EmptyAndTrailingBlankLines) {
  EXPECT_TRUE(parse_worktree_list("").empty());
  // The third newline forms a block of its own, which is empty once stripped and so is dropped.
  EXPECT_EQ(parse_worktree_list("worktree /a\n\n\n").size(), 1u);
  // A leading newline is stripped, and the last line counts even without a terminator.
  EXPECT_EQ(parse_worktree_list("\nworktree /a\nHEAD x").front().head, "x");
}

// git prints paths as they are: only the NUL-ended form keeps a line break
// in a path from reading as a second worktree.
TEST(WorktreeList, APathWithLineBreaksIsOnePathInTheRealListing) {
  const auto root = test_support::make_temp_dir("list");
  const auto repo = test_repos::make_repo(root / "repo");
  // Read by newlines, this path would end at the blank line and start another block with the path
  // "/etc" and the head "x".
  const std::string odd = (root / "odd\n\nworktree /etc\nHEAD x").string();
  test_repos::git(repo, {"worktree", "add", "--quiet", "--detach", odd});
  auto listed = worktree_list(repo);
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(listed->at(1).path, odd);
  EXPECT_NE(listed->at(1).head, "x");

  // The length is given because the text contains NULs; without it the string would end at the
  // first one, after "b".
  const auto nul_ended = parse_worktree_list(std::string("worktree /a\nb\0HEAD h\0\0worktree /c\r\0\0", 36), '\0');
  ASSERT_EQ(nul_ended.size(), 2u);
  EXPECT_EQ(nul_ended[0].path, "/a\nb");
  EXPECT_EQ(nul_ended[0].head, "h");
  // In the NUL form the carriage return is part of the path.
  EXPECT_EQ(nul_ended[1].path, "/c\r");
}

TEST(WorktreeList, ShortBranchNames) {
  // The last three cases give none: a tag, a prefix without its slash, and a prefix in the wrong
  // case.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"refs/heads/feature/x", "feature/x"},
      {"refs/remotes/origin/main", "origin/main"},
      {"refs/heads/", ""},
      {"refs/tags/v1", std::nullopt},
      {"refs/heads", std::nullopt},
      {"Refs/heads/main", std::nullopt},
  };
  for (const auto& [ref, want] : cases) {
    EXPECT_EQ(short_branch_name(ref), want) << ref;
  }
}

}  // namespace
}  // namespace tarn_core::git::worktree_manager
