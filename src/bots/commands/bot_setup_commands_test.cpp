/*
 * Runs the setup commands through the IPC layer as the UI would, with JSON arguments, and compares
 * both the answers and the settings file on disk. Each test starts from a new bot whose id is
 * "ana". Refusals are checked by message, including which one wins when two things are wrong at
 * once.
 */
#include "bots/commands/bot_setup_commands.hpp"

#include <gtest/gtest.h>

#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/test_repos.hpp"
#include "workspace/project_commands.hpp"

namespace tarn::bots {
namespace {

using error::IpcErrorKind;
using testing_support::BotCommandsTest;
namespace json = tarn_core::json;

TEST_F(BotCommandsTest, SetupChangesEngineModelAndTeamOnly) {
  ASSERT_EQ(create("Ana"), "ana");
  // Gives the bot a title, so that the comparison below has a value outside the setup that could
  // be lost.
  ASSERT_TRUE(call("bots_update_profile", R"({"id":"ana","profile":{"name":"Ana","title":"Helper"}})").ok);
  auto before = read_bot_json(root->path / "ana");
  ASSERT_TRUE(before);

  // The spaces around the model are there to show that it is trimmed: "  gpt-x  " is stored as
  // "gpt-x".
  auto detail = ok<BotDetail>("bots_update_setup",
                              R"({"id":"ana","setup":{"provider":"chatgpt","model":"  gpt-x  ","team":"Core"}})");
  EXPECT_EQ(detail.provider, "chatgpt");
  EXPECT_EQ(detail.model, "gpt-x");
  EXPECT_EQ(detail.team, "Core");
  auto after = read_bot_json(root->path / "ana");
  ASSERT_TRUE(after);
  // Starting from a copy of the old settings and changing three fields makes the equality check
  // catch a change in the other compared fields too.
  auto expected = *before;
  expected.provider = "chatgpt";
  expected.model = "gpt-x";
  expected.team = "Core";
  EXPECT_EQ(*after, expected) << "name, title, colour and the rest stay";

  // A model of only spaces is trimmed to nothing and counts as no model. The missing team clears
  // "Core" instead of keeping it.
  detail = ok<BotDetail>("bots_update_setup", R"({"id":"ana","setup":{"provider":"claude","model":"   "}})");
  EXPECT_EQ(detail.model, std::nullopt);
  EXPECT_EQ(detail.team, std::nullopt);

  // One past the limit of 256. The team name below has 25 characters for the same reason, against
  // a limit of 24. "Claude" shows that provider names are case-sensitive, and the last case, with
  // both bot and provider unknown, shows that the provider is checked first.
  const std::string long_model(257, 'm');
  const struct {
    std::string args;
    const char* message;
  } cases[] = {
      {R"({"id":"ana","setup":{"provider":"Claude"}})", "that provider is not one Tarn knows"},
      {R"({"id":"ana","setup":{"provider":"claude","model":")" + long_model + R"("}})",
       "the model name is longer than 256 characters"},
      {R"({"id":"ana","setup":{"provider":"claude","team":"1234567890123456789012345"}})",
       "the team name is longer than 24 characters"},
      {R"({"id":"nobody","setup":{"provider":"grok"}})", "there is no bot with that id"},
      {R"({"id":"nobody","setup":{"provider":"nope"}})", "that provider is not one Tarn knows"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused("bots_update_setup", c.args), (error::IpcError{IpcErrorKind::InvalidBot, c.message}))
        << c.args;
  }
  // The value comes from the last accepted call above, the one with the blank model.
  EXPECT_EQ(read_bot_json(root->path / "ana")->provider, "claude") << "a refusal changes nothing";
}

TEST_F(BotCommandsTest, ApprovalModeIsWrittenAndReadBack) {
  ASSERT_EQ(create("Ana"), "ana");
  // A new bot asks before it acts until told otherwise.
  EXPECT_EQ(ok<ApprovalMode>("bots_approval_mode", R"({"id":"ana"})"), ApprovalMode::Ask);
  auto set = call("bots_set_approval_mode", R"({"id":"ana","mode":"autonomous"})");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, R"("autonomous")");
  EXPECT_EQ(ok<ApprovalMode>("bots_approval_mode", R"({"id":"ana"})"), ApprovalMode::Autonomous);

  // An unknown mode has to fail without touching the stored one, so the mode is read again
  // afterwards.
  EXPECT_FALSE(call("bots_set_approval_mode", R"({"id":"ana","mode":"sometimes"})").ok);
  EXPECT_EQ(ok<ApprovalMode>("bots_approval_mode", R"({"id":"ana"})"), ApprovalMode::Autonomous);
  EXPECT_EQ(refused("bots_approval_mode", R"({"id":"nobody"})").message, "there is no bot with that id");
}

TEST_F(BotCommandsTest, DefaultProjectMustBeRegisteredAndGrantsNothing) {
  ASSERT_EQ(create("Ana"), "ana");
  auto workspace = app.state.try_get<workspace::WorkspaceService>();
  auto repo = workspace::workspace_commands::add_project(
      *workspace, test_repos::make_repo(test_support::make_temp_dir("project") / "shop").string(), std::nullopt);
  ASSERT_TRUE(repo);

  EXPECT_EQ(call("bots_default_project", R"({"id":"ana"})").json, "null");
  // The bot exists here, so the project is the only thing wrong. The next call has both wrong and
  // must still name the project.
  EXPECT_EQ(refused("bots_set_default_project", R"({"id":"ana","projectId":"elsewhere"})"),
            (error::IpcError{IpcErrorKind::InvalidBot, "that project is no longer registered in Tarn"}));
  EXPECT_EQ(refused("bots_set_default_project", R"({"id":"nobody","projectId":"elsewhere"})").message,
            "that project is no longer registered in Tarn")
      << "the project is checked before the bot";

  // to_json adds the quotes and escapes the id, so it fits into the arguments whatever characters
  // it holds.
  const std::string set = R"({"id":"ana","projectId":)" + json::to_json(repo->id) + "}";
  ASSERT_TRUE(call("bots_set_default_project", set).ok);
  EXPECT_EQ(ok<std::optional<std::string>>("bots_default_project", R"({"id":"ana"})"), repo->id);
  EXPECT_TRUE(read_bot_json(root->path / "ana")->projects.empty()) << "context, not a grant";

  // An explicit null removes the default, and reading it gives null again as for a new bot.
  ASSERT_TRUE(call("bots_set_default_project", R"({"id":"ana","projectId":null})").ok);
  EXPECT_EQ(call("bots_default_project", R"({"id":"ana"})").json, "null");
}

}  // namespace
}  // namespace tarn::bots
