#include "bots/isolation/stand_ins.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::isolation::stand_ins {
namespace {

namespace fs = std::filesystem;

bool there(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Stand-ins are made for what is missing, shared by the views that need
// them, and gone with the last of them; what the person has or changed stays.
TEST(StandIns, TheLastHolderTakesAwayWhatNobodyChanged) {
  const fs::path records = test_support::make_temp_dir("records");
  const fs::path repo = test_support::make_temp_dir("repo");
  test_support::write_file(repo / ".git/config", "[core]\n");
  test_support::write_file(repo / ".vscode/settings.json", "{}");  // the person's own
  const std::vector<Wanted> wanted{{repo / ".git/commondir", Kind::CommonDir},
                                   {repo / ".git/config.worktree", Kind::EmptyFile},
                                   {repo / ".claude", Kind::Folder},
                                   {repo / ".codex", Kind::Folder},
                                   {repo / ".vscode", Kind::Folder}};
  auto first = Lease::take(records, wanted);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->held().size(), 4u) << "the person's .vscode is not a stand-in";
  EXPECT_EQ(test_support::read_file(repo / ".git/commondir"), ".\n");
  EXPECT_EQ(fs::file_size(repo / ".git/config.worktree"), 0u);
  EXPECT_TRUE(fs::is_directory(repo / ".claude"));
  auto second = Lease::take(records, wanted);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->held().size(), 4u) << "joined, not made again";
  first->release();
  EXPECT_TRUE(there(repo / ".git/commondir")) << "still needed by the second view";
  // Meanwhile the person starts using two of them.
  test_support::write_file(repo / ".codex/config.toml", "model = \"x\"\n");
  test_support::write_file(repo / ".git/config.worktree", "[core]\n");
  second->release();
  EXPECT_FALSE(there(repo / ".git/commondir"));
  EXPECT_FALSE(there(repo / ".claude"));
  EXPECT_EQ(test_support::read_file(repo / ".codex/config.toml"), "model = \"x\"\n");
  EXPECT_EQ(test_support::read_file(repo / ".git/config.worktree"), "[core]\n");
  EXPECT_EQ(test_support::read_file(repo / ".vscode/settings.json"), "{}");
  EXPECT_TRUE(standing(records).empty());
}

// Views planned at once may want a place inside another's stand-in, or one
// whose folder went since they were planned: each holds what it stands in,
// and the last to end leaves nothing.
TEST(StandIns, AStandInInsideAnothersKeepsItUntilBothEnd) {
  const fs::path records = test_support::make_temp_dir("records");
  const fs::path config = test_support::make_temp_dir("config");
  auto outer = Lease::take(records, {{config / "systemd", Kind::Folder}});
  ASSERT_TRUE(outer) << outer.error();
  auto inner = Lease::take(records, {{config / "systemd/user", Kind::Folder}, {config / "fish/conf.d", Kind::Folder}});
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_TRUE(fs::is_directory(config / "fish/conf.d")) << "made with the folder it is in";
  outer->release();
  EXPECT_TRUE(fs::is_directory(config / "systemd/user")) << "still held";
  inner->release();
  EXPECT_TRUE(fs::is_empty(config)) << "nothing left";
}

// A holder killed outright leaves its record: the next take or sweep
// releases what it held, and a live holder's stay. The holder here is Tarn's
// sealed mode, as for every host view, killed by the program it runs.
TEST(StandIns, WhatAKilledHolderLeftGoesAtTheNextTakeOrSweep) {
  const fs::path records = test_support::make_temp_dir("records");
  const fs::path project = test_support::make_temp_dir("project");
  const auto killed_holder = [&](const fs::path& place) {
    std::vector<std::string> args{"--sealed"};
    for (std::string& word : lease_args(records, {{place, Kind::Folder}})) args.push_back(std::move(word));
    args.insert(args.end(), {"/bin/sh", "-c", "test -d '" + place.string() + "' && kill -KILL $PPID"});
    auto ran = tarn_core::process::run(
        {.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string(), .args = args});
    return ran && ran->term_signal() == SIGKILL;
  };
  ASSERT_TRUE(killed_holder(project / ".claude"));
  EXPECT_TRUE(fs::is_directory(project / ".claude")) << "left standing by the killed holder";
  // A view planned now takes it for a stand-in, not for the person's own,
  // which the next take would remove under the view.
  ASSERT_EQ(standing(records).size(), 1u);
  EXPECT_EQ(standing(records).front().path, (project / ".claude").string());
  auto live = Lease::take(records, {{project / ".opencode", Kind::Folder}});
  ASSERT_TRUE(live) << live.error();
  EXPECT_FALSE(there(project / ".claude")) << "released by the next take";
  ASSERT_TRUE(killed_holder(project / ".codex"));
  sweep(records);
  EXPECT_FALSE(there(project / ".codex"));
  EXPECT_TRUE(fs::is_directory(project / ".opencode")) << "a live holder's stays";
  ASSERT_EQ(standing(records).size(), 1u);
  EXPECT_EQ(standing(records).front().path, (project / ".opencode").string());
}

// The sealed mode's words carry the wanted places whole, and nothing else.
TEST(StandIns, TheLeaseWordsReadBackAsWrittenAndRefuseAnyOther) {
  const std::vector<Wanted> wanted{{"/p/a b/.claude", Kind::Folder}, {"/p/.git/commondir", Kind::CommonDir},
                                   {"/p/.git/config.worktree", Kind::EmptyFile}};
  const std::vector<std::string> words = lease_args("/r", wanted);
  std::vector<std::string_view> views(words.begin(), words.end());
  views.emplace_back("/usr/bin/bwrap");
  auto read = read_lease_args(views);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->registry, "/r");
  EXPECT_EQ(read->taken, words.size());
  ASSERT_EQ(read->wanted.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read->wanted[i].path, wanted[i].path);
    EXPECT_EQ(read->wanted[i].kind, wanted[i].kind);
  }
  EXPECT_EQ(read_lease_args({"/usr/bin/bwrap", "--ro-bind"})->taken, 0u) << "none given";
  const std::vector<std::vector<std::string_view>> malformed{
      {"--stand-ins", "/r"},
      {"--stand-ins", "r", "0"},
      {"--stand-ins", "/r", "2", "folder", "/a"},
      {"--stand-ins", "/r", "1", "socket", "/a"},
      {"--stand-ins", "/r", "1", "folder", "a"},
      {"--stand-ins", "/r", "x1", "folder", "/a"},
  };
  for (const auto& bad : malformed) EXPECT_FALSE(read_lease_args(bad)) << bad.size();
  EXPECT_TRUE(lease_args("/r", {}).empty());
}

}  // namespace
}  // namespace tarn::bots::isolation::stand_ins
