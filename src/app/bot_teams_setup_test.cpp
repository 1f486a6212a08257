/*
 * Starts the whole app three times over one temporary home and data folder to check that a project
 * grant given to a bot becomes exactly one Team member, and stays one. The first start registers
 * the project and writes the grant. The later starts build a new app from what is on disk and
 * compare the Team's bot members with the value kept from the first. Each start shuts its terminal
 * sessions down before the next app is built.
 */
#include <gtest/gtest.h>

#include "app/app_setup.hpp"
#include "base/package_details.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/test_repos.hpp"
#include "persistence/app_database.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "team/team_service.hpp"
#include "terminal/terminal_setup.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn {
namespace {

// "bot@worktree" of each bot member the started app's Team holds.
std::vector<std::string> bot_members(test_support::TestApp& app) {
  std::vector<std::string> out;
  const auto members = app.state.try_get<team::TeamService>()->snapshot().value();
  for (const auto& m : members) {
    // Members without a bot id are skipped, so agents in the Team can't disturb the comparison. A
    // bot "b1" in "/code/shop" comes out as "b1@/code/shop".
    if (m.bot_id) out.push_back(*m.bot_id + "@" + m.worktree);
  }
  return out;
}

TEST(BotTeamsSetup, EachStartKeepsAGrantedBotInItsProjectTeamOnce) {
  const auto data = test_support::make_temp_dir("data");
  // Both variables are set before any app exists and outlive the loop, so every start finds the
  // same data and home folders.
  test_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  const auto repo = test_repos::make_repo(test_support::make_temp_dir("code") / "shop");
  auto bot = bots::create_bot_folder(home / "bots", bots::NewBot{.name = "Ana", .color = "sky", .provider = "claude",
                                                                 .instructions = "Help."});
  ASSERT_TRUE(bot) << bot.error();

  // Kept outside the loop because the bot id and project path are joined in the first start but
  // compared in the later ones.
  std::string expected;
  // Start 0 makes the grant, start 1 must add the member, and start 2 must find it without adding
  // a second.
  for (int start = 0; start < 3; ++start) {
    // A new app on each pass holds nothing in memory from the last one, so what a later start
    // knows comes from disk.
    test_support::TestApp app;
    ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
    if (start == 0) {
      // The project is registered and granted while the app runs; the next starts find both.
      auto project = workspace::workspace_commands::add_project(*app.state.try_get<workspace::WorkspaceService>(),
                                                                repo.string(), std::nullopt);
      ASSERT_TRUE(project);
      ASSERT_TRUE(bots::add_bot_project(home / "bots", bot->id, bots::Grant{project->id, "shop"}));
      expected = bot->id + "@" + project->path;
      // Granting alone leaves the running Team as it was; the member is expected only from the
      // next start on.
      EXPECT_TRUE(bot_members(app).empty());
    } else {
      // Comparing the whole vector catches a missing member and a duplicate alike: a second entry
      // on start 2 would make the sizes differ.
      EXPECT_EQ(bot_members(app), std::vector<std::string>{expected}) << "start " << start;
    }
    terminal::shutdown_terminal_sessions(app.handle);
  }
}

}  // namespace
}  // namespace tarn
