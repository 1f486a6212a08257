// The diff view's answer for a worktree on an SSH host, against the real
// tarn-server installed on a shell host: the host sends both texts as it does
// for any diff, and the drawn diff is made here from them.

#include <gtest/gtest.h>

#include <string>

#include "changes/ssh_changes_test_support.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "support/temp_env.hpp"

namespace tarn::changes {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using ssh_changes::member;

TEST(SshDiff, AHostsTextsAreDrawnAsALocalWorktreesAre) {
  ssh_changes::SshChangesDesk desk;

  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "diff"));
  test_repos::identify(repo);
  std::string before;
  for (int i = 1; i <= 20; i++) before += "line " + std::to_string(i) + "\n";
  test_repos::commit_file(repo, "notes.txt", before);
  std::string after = before;
  after.replace(after.find("line 10\n"), 8, "ten\n");
  test_support::write_file(repo / "notes.txt", after);

  const std::string worktree = desk.import(repo);
  const std::string args = R"({"worktreePath":")" + worktree +
                           R"(","relativePath":"notes.txt","originalPath":null,"source":{"kind":"unstaged"}})";
  const auto texts = desk.ok("read_file_diff", args);
  EXPECT_EQ(member(texts, "modified"), after);
  EXPECT_EQ(json::write(desk.ok("read_drawn_diff", args)),
            R"({"hasOriginal":true,"hasModified":true,"pieces":[)"
            R"({"originalLine":1,"modifiedLine":1,"changed":false,"folded":6,"original":[],"modified":[]},)"
            R"({"originalLine":7,"modifiedLine":7,"changed":false,"folded":0,"original":["line 7","line 8","line 9"],)"
            R"("modified":["line 7","line 8","line 9"]},)"
            R"({"originalLine":10,"modifiedLine":10,"changed":true,"folded":0,"original":["line 10"],"modified":["ten"]},)"
            R"({"originalLine":11,"modifiedLine":11,"changed":false,"folded":0,"original":["line 11","line 12","line 13"],)"
            R"("modified":["line 11","line 12","line 13"]},)"
            R"({"originalLine":14,"modifiedLine":14,"changed":false,"folded":8,"original":[],"modified":[]}]})");
}

}  // namespace
}  // namespace tarn::changes
