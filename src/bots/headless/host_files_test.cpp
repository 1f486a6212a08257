// The host's file checks on real files: private files, the Claude Code
// program it may run, the trigger files it opens and the bots it may run.

#include "bots/headless/host_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bots/headless/bot_host.hpp"
#include "bots/headless/host_admission.hpp"
#include "bots/headless/host_trigger_state.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::trigger_headless {
namespace {

namespace fs = std::filesystem;

// Sets the mode with chmod after writing, so the umask cannot alter it. Despite its name it also
// builds files that are not private, when a case passes another mode.
fs::path private_file(const fs::path& path, std::size_t size, mode_t mode = 0600) {
  test_support::write_file(path, std::string(size, 'x'));
  ::chmod(path.c_str(), mode);
  return path;
}

// Each refused file has one defect, so a failure names the rule that broke.
TEST(HostFiles, OnlyAPrivateFileOfAtMostTheLimitIsRead) {
  const fs::path dir = test_support::make_temp_dir("host-files");
  const uid_t me = ::geteuid();
  // The boundary itself is accepted; one byte more is among the refused cases below.
  EXPECT_EQ(read_private_file(private_file(dir / "exact", kHostFileLimit), me)->size(), kHostFileLimit);
  const fs::path linked = private_file(dir / "linked", 10);
  // The target is private by itself, so the refusal comes from the link alone.
  fs::create_symlink(linked, dir / "symlink");
  const fs::path hard = private_file(dir / "hard", 10);
  // Both names now share one file with a link count of two, so even the first name is refused.
  fs::create_hard_link(hard, dir / "hard-second");
  const std::vector<std::pair<const char*, fs::path>> refused = {
      {"one byte over", private_file(dir / "over", kHostFileLimit + 1)},
      {"group-readable", private_file(dir / "shared", 10, 0640)},
      {"a symbolic link", dir / "symlink"},
      {"a second hard link", hard},
      {"a folder", dir},
      {"missing", dir / "missing"},
  };
  for (const auto& [name, path] : refused) EXPECT_FALSE(read_private_file(path, me)) << name;
  // The same file passes the other tests, so only the owner comparison can refuse it.
  EXPECT_FALSE(read_private_file(linked, me + 1)) << "another account's file";
}

// Covers both sides of the program check: a link is accepted when its target qualifies, and a
// target with one wrong property is refused.
TEST(HostFiles, TheClaudeProgramMustBeOneOnlyRootOrTheHostCanChange) {
  const fs::path dir = test_support::make_temp_dir("host-claude");
  const uid_t me = ::geteuid();
  const fs::path program = private_file(dir / "claude", 4, 0755);
  fs::create_symlink(program, dir / "claude-link");
  auto through_link = check_claude_executable(dir / "claude-link", me);
  ASSERT_TRUE(through_link);
  // The expected path is made canonical too, because the temporary folder may itself lie behind a
  // link.
  EXPECT_EQ(*through_link, fs::canonical(program));

  const fs::path foreign = private_file(dir / "foreign", 4, 0755);
  // Giving a file to another account normally needs root, so the test has to run with that
  // privilege to get past this point.
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  const std::vector<std::pair<const char*, fs::path>> refused = {
      {"relative", "claude"},
      {"group-writable", private_file(dir / "shared", 4, 0775)},
      {"set-user-id", private_file(dir / "setuid", 4, 04755)},
      {"not executable", private_file(dir / "plain", 4, 0644)},
      {"a folder", dir},
      {"another account's", foreign},
  };
  for (const auto& [name, path] : refused) {
    // Under root the check runs for uid 1000. The other files then belong to root, an accepted
    // owner, so their own defect decides, while uid 4242 is neither root nor 1000.
    auto checked = check_claude_executable(path, me == 0 ? 1000 : me);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().kind, HostErrorKind::ClaudeNotSelected) << name;
  }
}

// Places one unsuitable file in a new profile and expects opening the trigger state to refuse it.
// The untouched profile shows that the setup itself is accepted.
TEST(HostFiles, TheTriggerFilesTheHostOpensMustBePrivate) {
  struct Case {
    const char* name;
    // Runs after the bots folder exists and before the state is opened, so it can put files in
    // either folder.
    std::function<void(const fs::path& profile)> spoil;
    // nullopt means that opening must succeed.
    std::optional<HostErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"fresh", [](const fs::path&) {}, std::nullopt},
      {"a shared database",
       [](const fs::path& p) { private_file(p / "bots" / "bot-triggers.sqlite", 0, 0640); },
       HostErrorKind::UnsafeProfile},
      {"a linked database",
       [](const fs::path& p) {
         // The linked file is private, which leaves the link as the reason for refusal.
         fs::create_symlink(private_file(p / "elsewhere.sqlite", 0), p / "bots" / "bot-triggers.sqlite");
       },
       HostErrorKind::UnsafeProfile},
      {"a shared write-ahead log",
       [](const fs::path& p) { private_file(p / "bots" / "bot-triggers.sqlite-wal", 0, 0644); },
       HostErrorKind::UnsafeProfile},
      {"a shared connections file",
       [](const fs::path& p) { private_file(p / "bot-connections.json", 2, 0644); }, HostErrorKind::UnsafeProfile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BotHost host;
    // A new profile for each case keeps one case's files from affecting the next.
    host.profile = test_support::make_temp_dir("host-state");
    host.bots = host.profile / "bots";
    host.uid = ::geteuid();
    fs::create_directories(host.bots);
    c.spoil(host.profile);
    auto state = open_host_trigger_state(host);
    if (!c.error) {
      ASSERT_TRUE(state) << bot_host_error_text(state.error());
      struct stat info {};
      ASSERT_EQ(::stat((host.bots / "bot-triggers.sqlite").c_str(), &info), 0);
      // The database did not exist before, so this checks the mode it was created with.
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      continue;
    }
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().kind, *c.error);
  }
}

// Each unsupported case adds or changes one thing against the plain bot, so the refusal can be
// traced to that setting.
TEST(HostFiles, OnlyAPlainClaudeBotOfTheHostPassesTheHeadlessCheck) {
  struct Case {
    const char* name;
    std::string bot;
    std::string settings;
    std::string mcp;  // the bot's mcp.json; empty: none
    // nullopt marks the bot that must pass.
    std::optional<HostErrorKind> error;
  };
  const std::vector<Case> cases = {
      {"a plain Claude bot", "ops", R"({"provider":"claude"})", "", std::nullopt},
      {"an id that is no bot id", "Ops", R"({"provider":"claude"})", "", HostErrorKind::NotAssigned},
      {"another provider", "ops", R"({"provider":"chatgpt"})", "", HostErrorKind::UnsupportedBot},
      {"allowed commands", "ops", R"({"provider":"claude","commands":["make *"]})", "",
       HostErrorKind::UnsupportedBot},
      {"a project grant", "ops", R"({"provider":"claude","projects":[{"id":"p","name":"P"}]})", "",
       HostErrorKind::UnsupportedBot},
      {"an MCP server", "ops", R"({"provider":"claude"})", R"({"mcpServers":{"x":{"command":"x"}}})",
       HostErrorKind::UnsupportedBot},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path bots = test_support::make_temp_dir("host-bot");
    const fs::path folder = bots / c.bot;
    // The folder is created even for the invalid id "Ops", so that NotAssigned comes from the name
    // and not from a missing folder.
    fs::create_directories(folder);
    test_support::write_file(folder / "bot.json", c.settings);
    if (!c.mcp.empty()) test_support::write_file(folder / "mcp.json", c.mcp);
    auto checked = check_headless_bot(bots, ::geteuid(), c.bot);
    if (!c.error) {
      ASSERT_TRUE(checked) << bot_host_error_text(checked.error());
      EXPECT_EQ(*checked, folder);
      // Repeats the accepted case with a different uid: the folder's owner is compared before its
      // settings are read, hence UnsafeProfile.
      EXPECT_EQ(check_headless_bot(bots, ::geteuid() + 1, c.bot).error().kind, HostErrorKind::UnsafeProfile)
          << "a folder of another account";
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, *c.error);
  }
}

}  // namespace
}  // namespace tarn::bots::trigger_headless
