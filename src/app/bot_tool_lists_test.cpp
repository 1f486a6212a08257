/*
 * Checks the bot tool lists at two levels. The first test calls the list function directly with
 * session keys and needs no app. The second starts the app, runs a bot turn through the engine,
 * and reads the tool skill file that the turn leaves in the bot's folder.
 */
#include "app/bot_tool_lists.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_setup.hpp"
#include "bots/engines/bot_engine.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/execution_policy.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_setup.hpp"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Fills the sink argument that run_turn requires; the reply pieces are dropped because the test
// reads only files.
class NoDeltas final : public bots::DeltaSink {
 public:
  void delta(std::string_view) override {}
};

// The text of the tool skill the engine wrote somewhere in the bot's folder.
std::string tool_skill_in(const fs::path& bot_dir) {
  // The error_code forms keep a missing or unreadable folder from throwing: the walk ends and the
  // empty string returned makes the caller's assertion fail with its own message.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(bot_dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& path = it->path();
    // The parent folder's name is checked too, so a SKILL.md belonging to another skill is passed
    // over.
    if (path.filename() == "SKILL.md" && path.parent_path().filename() == "tarn") return test_support::read_file(path);
  }
  return {};
}

TEST(BotToolLists, ATriggerRunListsTheTriggerToolsAndOtherSessionsTheFullList) {
  // No bot "lia" is created here: the key's form is enough, and the "auto-" thread is what makes
  // this one automatic.
  auto automatic = bot_session_tools("bot:lia:auto-0123456789abcdef0123456789abcdef");
  ASSERT_TRUE(automatic);
  std::vector<std::string> names;
  for (const auto& tool : *automatic) names.push_back(*tool.as_object()->find("name")->as_string());
  // The vectors are compared element by element, so a change in the order of the trigger tools
  // fails here as well as an added or missing one.
  EXPECT_EQ(names, (std::vector<std::string>{"bot_connector_list", "bot_connector_read", "bot_trigger_event",
                                             "bot_trigger_read_pull_request", "bot_trigger_run_check",
                                             "bot_trigger_publish_review"}));
  EXPECT_EQ(bot_session_tools("bot:lia:t-1"), full_bot_tool_list());
  // A session key without the bot form must give no list at all.
  EXPECT_FALSE(bot_session_tools("agent-session"));
}

TEST(BotToolLists, AWorktreeOnlyBotsTurnListsItsTaskCommandInTheToolSkill) {
  const auto data = test_support::make_temp_dir("data");
  test_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  // The policy passed as the third argument is what puts the bot in Worktree mode, which the
  // assertion below confirms before the turn relies on it.
  auto bot = bots::create_bot_folder(home / "bots",
                                     bots::NewBot{.name = "Ana", .color = "sky", .provider = "claude",
                                                  .instructions = "Help."},
                                     bots::new_bot_execution_policy(home / "bots"));
  ASSERT_TRUE(bot) << bot.error();
  ASSERT_EQ(bots::execution_mode_of(home / "bots", bot->id).value(), bots::ExecutionMode::Worktree);

  // Declared after the scoped variables, so it is destroyed before they are restored and never
  // sees another home.
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto engine = app.state.try_get<bots::BotEngine>();
  ASSERT_TRUE(engine);
  {
    // No Claude Code to run: the turn fails once its run folder is laid out.
    const auto empty = test_support::make_temp_dir("bin");
    // Pointing PATH at an empty folder keeps the turn from finding an installed program there. The
    // variable is restored at the end of this block, before the checks.
    test_support::ScopedEnv path("PATH", empty.c_str());
    NoDeltas sink;
    (void)engine->run_turn("bot:" + bot->id + ":t-1", "hi", sink);
  }
  // The turn's own result is ignored; the skill file is the evidence, and it must exist even
  // though the turn could not finish.
  const std::string skill = tool_skill_in(home / "bots" / bot->id);
  ASSERT_FALSE(skill.empty()) << "no tool skill was written";
  // The newlines on both sides make this match a whole heading line, so a longer tool name that
  // merely starts the same would not count.
  EXPECT_NE(skill.find("\n### tarn_task_command\n"), std::string::npos) << skill;
  EXPECT_NE(skill.find("\n### tarn_member_add\n"), std::string::npos);
  EXPECT_NE(skill.find("\n### bot_read_self\n"), std::string::npos);
  EXPECT_NE(skill.find("\n### bot_github_read_pull_request\n"), std::string::npos);
  // The one tool that must be absent: tarn_report is not offered to a bot, though other `tarn_`
  // tools are.
  EXPECT_EQ(skill.find("\n### tarn_report\n"), std::string::npos);
  terminal::shutdown_terminal_sessions(app.handle);
}

}  // namespace
}  // namespace tarn
