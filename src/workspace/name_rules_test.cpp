/*
 * Checks the worktree name conversion on a table of names, and that the length limit counts
 * characters and not bytes.
 */
#include "workspace/name_rules.hpp"

#include <gtest/gtest.h>

namespace tarn::workspace::name_rules {
namespace {

TEST(NameRules, WorktreeFolderNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"feature/login", "feature-login"},
      {"r\xC3\xA9sum\xC3\xA9", "r-sum"},
      {"..a b..", "a-b"},
      {"\xE4\xB8\xAD\xE6\x96\x87", ""},
      {"v1.2_x", "v1.2_x"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(worktree_folder_name(name), folder) << name;
}

TEST(NameRules, LengthCountsScalars) {
  std::string accented;
  for (int i = 0; i < 100; ++i) accented += "\xC3\xA9";
  EXPECT_TRUE(validate_folder_name(accented));  // 100 characters, 200 bytes
  // One more character makes 101; exactly 100 is still accepted.
  EXPECT_EQ(validate_folder_name(accented + "e").error(), "the folder name is longer than 100 characters");
}

}  // namespace
}  // namespace tarn::workspace::name_rules
