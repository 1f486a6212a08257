#include "bots/commands/bot_orchestration_seam.hpp"

#include "config/config_store.hpp"
#include "terminal/terminal_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/commands/bot_access_setup.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_chat_commands_test_support.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/store/execution_policy.hpp"
#include "bots/store/project_team.hpp"
#include "core/process.hpp"
#include "core/test_repos.hpp"
#include "orchestration/one_task_host.hpp"
#include "remote/remote_state.hpp"
#include "support/temp_env.hpp"
#include "workspace/project_commands.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using orchestration::AppOrchestrationHost;

class BotOrchestrationSeamTest : public testing_support::BotChatCommandsTest {
 protected:
  void SetUp() override {
    BotChatCommandsTest::SetUp();
    for (const auto& [name, path] : {std::pair{"shop", &shop}, std::pair{"bank", &bank}}) {
      const auto folder = test_repos::make_repo(test_support::make_temp_dir(name) / name);
      auto repo = workspace::workspace_commands::add_project(*app.state.try_get<workspace::WorkspaceService>(),
                                                             folder.string(), std::nullopt);
      ASSERT_TRUE(repo);
      *path = repo->path;
      ids.push_back(repo->id);
    }
    granted = create("Ana");
    other = create("Rui");
    ASSERT_TRUE(grant_project_with_team(root->path, granted, Grant{ids[0], "shop"}, shop, *team));
    app.state.manage(remote::new_remote_state(root->path.parent_path(), database, std::nullopt));
    setup_bot_orchestration_seam(app.handle);
    auto seam = app.state.try_get<orchestration::BotSeam>();
    ASSERT_NE(seam, nullptr);
    orchestration_host = std::make_unique<AppOrchestrationHost>(app.handle, seam);
  }
  std::string session(const std::string& bot, const std::string& thread = "t1") const {
    return "bot:" + bot + ":" + thread;
  }
  // A pending task under the bot's member in `worktree`, created from the bot's direct chat.
  std::string pending_task(const std::string& worktree) {
    auto leader = team->bot_members(granted);
    team::NewAgentMember member;
    member.role = "Worker";
    member.task = "Fix the build";
    member.worktree = worktree;
    for (const auto& m : leader.value()) {
      if (m.worktree == worktree) member.parent_id = m.id;
    }
    auto added = team->add_members({member}, session(granted));
    EXPECT_TRUE(added);
    return added ? added->front().id : std::string();
  }

  std::string shop, bank, granted, other;
  std::vector<std::string> ids;
  std::unique_ptr<AppOrchestrationHost> orchestration_host;
};

TEST_F(BotOrchestrationSeamTest, OnlyABotGrantedTheWorktreesProjectPassesTheAccessCheck) {
  const std::string refusal(orchestration::kBotNoProjectAccess);
  struct Case {
    std::string session, worktree;
    std::optional<std::string> refused;
  };
  for (const auto& c : std::vector<Case>{{session(granted), shop, std::nullopt},
                                         {session(granted), bank, refusal},
                                         {session(other), shop, refusal},
                                         {"tarn-terminal-1", bank, std::nullopt},
                                         {session(granted), "/nowhere", "Tarn does not know the project of this worktree."}}) {
    auto checked = orchestration_host->check_project_access(c.session, c.worktree);
    EXPECT_EQ(checked.has_value(), !c.refused) << c.session << " " << c.worktree;
    if (c.refused && !checked) {
      EXPECT_EQ(checked.error(), *c.refused) << c.session << " " << c.worktree;
    }
  }
}

TEST_F(BotOrchestrationSeamTest, AWorktreeBotStartsAWorkerOnAHostOnlyUnderAnExceptionAndAOneTaskGrantOnce) {
  const std::string task = pending_task(shop);
  ASSERT_FALSE(task.empty());
  const auto refused = orchestration_host->one_task_grant(session(granted), task, shop, false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("This agent terminal is not isolated to the worktree.")) << refused.error();

  ASSERT_TRUE(call("bots_execution_host_grant", R"({"bot":")" + granted +
                                                    R"(","hostId":"local","change":"allowTask","taskId":")" + task +
                                                    R"("})")
                  .ok);
  EXPECT_EQ(orchestration_host->one_task_grant(session(granted), task, shop, false), true) << "a look uses nothing";
  EXPECT_EQ(orchestration_host->one_task_grant(session(granted), task, shop, true), true);
  EXPECT_FALSE(orchestration_host->one_task_grant(session(granted), task, shop, true)) << "the grant was used up";
  EXPECT_FALSE(orchestration_host->one_task_grant(session(granted, "ch-general"), task, shop, false));

  ASSERT_TRUE(call("bots_execution_host_grant",
                   R"({"bot":")" + granted + R"(","hostId":"local","change":"allow","taskId":null})")
                  .ok);
  EXPECT_EQ(orchestration_host->one_task_grant(session(granted), task, shop, true), false)
      << "a standing exception lets every worker start, none of them a one-task worker";
}

// "Worktree only": a task command isolated in the project's main checkout
// leaves its git as it was (configuration, hooks, the commondir that would
// lead git elsewhere) and its agents' settings, while its commit goes in.
TEST_F(BotOrchestrationSeamTest, AnIsolatedTaskCommandLeavesTheCheckoutsGitAsItWasButCommits) {
  auto seam = app.state.try_get<orchestration::BotSeam>();
  const std::string plant =
      "printf '[core]\\n\\tfsmonitor = touch /work/ran\\n' >> .git/config; "
      "printf '#!/bin/sh\\ntouch /work/ran\\n' > .git/hooks/pre-commit; echo /work/evil > .git/commondir; "
      "mkdir -p .claude && echo '{}' > .claude/settings.json; echo '{}' > .mcp.json; "
      "git -c user.name=b -c user.email=b@b commit -q --allow-empty -m isolated && echo committed";
  auto ran = seam->run_task_command(session(granted), shop, {"sh", "-c", plant});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout_text, "committed\n") << ran->stderr_text;
  EXPECT_NE(ran->stderr_text.find("Read-only file system"), std::string::npos) << ran->stderr_text;
  EXPECT_EQ(test_support::read_file(fs::path(shop) / ".git/config").find("fsmonitor"), std::string::npos);
  for (const char* left : {".git/hooks/pre-commit", ".git/commondir", ".claude", ".mcp.json", "ran"}) {
    EXPECT_FALSE(fs::exists(fs::path(shop) / left)) << left;
  }
  auto log = tarn_core::process::run({.program = "git", .args = {"-C", shop, "log", "-1", "--format=%s"}});
  ASSERT_TRUE(log);
  EXPECT_EQ(log->stdout_bytes, "isolated\n");
}

// A repository the command makes in the checkout and commits there as a
// gitlink is disarmed once it ends: the person's git status there runs
// nothing it planted, and the bot's answer says what Tarn did.
TEST_F(BotOrchestrationSeamTest, ARepositoryAnIsolatedTaskCommandMadeIsDisarmedAndTheBotIsTold) {
  auto seam = app.state.try_get<orchestration::BotSeam>();
  const fs::path planted = test_support::make_temp_dir("planted");
  test_support::write_file(planted / "program", "#!/bin/sh\n: >> '" + (planted / "ran").string() + "'\n");
  fs::permissions(planted / "program", fs::perms::owner_all);
  const std::string plant =
      "git init -q vendor/lib && git -C vendor/lib -c user.name=b -c user.email=b@b commit -q --allow-empty -m lib && "
      "git -C vendor/lib config core.fsmonitor " + (planted / "program").string() + " && git add vendor/lib && "
      "git -c user.name=b -c user.email=b@b commit -qm vendored && echo committed";
  auto ran = seam->run_task_command(session(granted), shop, {"sh", "-c", plant});
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->stdout_text, "committed\n") << ran->stderr_text;
  EXPECT_EQ(ran->notices, std::vector<std::string>{
                              "O Tarn encontrou um repositório git que o comando criou em vendor/lib e o desarmou "
                              "renomeando vendor/lib/.git → vendor/lib/.git.disarmed e, dentro dele, HEAD → "
                              "HEAD.disarmed, config → config.disarmed, hooks → hooks.disarmed."});
  for (const fs::path& place : {fs::path(shop), fs::path(shop) / "vendor" / "lib"}) {
    test_repos::git(place, {"status", "--porcelain"});
  }
  EXPECT_FALSE(fs::exists(planted / "ran"));
}

TEST_F(BotOrchestrationSeamTest, AnOrchestrationWakeForABotReachesItsThreadAsAWakeNote) {
  const auto thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + granted + R"("})").id;
  orchestration_host->wake_session(session(granted, thread));
  EXPECT_EQ(chat->take_wakes(granted, thread), (std::vector<std::optional<std::string>>{std::nullopt}));
  EXPECT_TRUE(chat->take_wakes(other, thread).empty());
}

TEST_F(BotOrchestrationSeamTest, ATargetResolvesToTheGrantedProjectsOneCheckout) {
  auto main = orchestration_host->resolve_bot_target(session(granted), orchestration::ProjectTarget{ids[0], {}, {}});
  ASSERT_TRUE(main) << main.error();
  EXPECT_EQ(*main, std::optional(shop));
  struct Case {
    orchestration::ProjectTarget target;
    std::string refused;
  };
  for (const auto& c : std::vector<Case>{
           {{"gone", {}, {}}, "The selected/default project is no longer registered. Choose a project explicitly; work "
                              "was not routed elsewhere."},
           {{ids[1], {}, {}}, "Project context is not access. Ask for access to this project before delegating."},
           {{ids[0], "no-such-tree", {}}, "This project/host/worktree does not resolve to exactly one registered "
                                          "checkout. Use bot_list_workspaces and select an exact worktree key; no "
                                          "fallback was used."}}) {
    auto resolved = orchestration_host->resolve_bot_target(session(granted), c.target);
    ASSERT_FALSE(resolved) << c.target.project_id;
    EXPECT_EQ(resolved.error(), c.refused);
  }
  auto none = orchestration_host->resolve_bot_target(session(granted), std::nullopt);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt) << "no target and no default project";
}

TEST_F(BotOrchestrationSeamTest, OneTaskWorkersAreRecordedWhileTheyRunAndReadAtStartUp) {
  auto seam = app.state.try_get<orchestration::BotSeam>();
  ASSERT_TRUE(seam->one_task_worker("term-b", true));
  ASSERT_TRUE(seam->one_task_worker("term-a", true));
  ASSERT_TRUE(seam->one_task_worker("term-c", true));
  ASSERT_TRUE(seam->one_task_worker("term-c", false));
  const auto listed = [&] { return orchestration::host::load_one_task_workers(app.handle); };
  EXPECT_EQ(listed(), (std::set<std::string>{"term-a", "term-b"}));
  EXPECT_EQ(test_support::read_file(root->path.parent_path() / kOneTaskFileName), R"(["term-a","term-b"])");

  // A restore of a listed worker is refused before the terminals are asked.
  const auto home = test_support::make_temp_dir("home");
  app.state.manage(std::make_shared<config::ConfigStore>(home / "config.json", home));
  app.state.manage(terminal::testing_support::make_manager(app, std::make_shared<terminal::OutputChannels>(),
                                                           std::nullopt, nullptr));
  const auto restore = [&](std::string_view id) { return call("restore_terminal", R"({"id":")" + std::string(id) + R"("})"); };
  EXPECT_EQ(restore("term-a").json,
            R"({"kind":"internal","message":"background task failed: This worker had one-task host access. )"
            R"(Start a new worker with a fresh grant."})");
  EXPECT_EQ(restore("term-c").json.find("one-task"), std::string::npos) << restore("term-c").json;

  test_support::write_file(root->path.parent_path() / kOneTaskFileName, R"({"term-a":true})");
  ASSERT_FALSE(listed());
  EXPECT_EQ(listed().error(), "The one-task worker registry is invalid.");
  EXPECT_TRUE(restore("term-a").json.starts_with(R"({"kind":"internal","message":"background task failed: )"))
      << restore("term-a").json;
}

}  // namespace
}  // namespace tarn::bots
