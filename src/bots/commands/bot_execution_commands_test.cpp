/*
 * Runs the execution-access commands through the IPC dispatcher and compares their JSON answers
 * with the expected settings and refusal texts. The fixture creates one bot with a leader, and the
 * tests hang pending tasks under that leader, each started from a conversation named like
 * "bot:<bot id>:t1". Grants and mode changes outlive the call that makes them, so the later steps
 * of a test build on the earlier ones.
 */
#include "bots/commands/bot_execution_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bots/commands/bot_commands_test_support.hpp"
#include "remote/registry.hpp"
#include "remote/remote_state.hpp"

namespace tarn::bots {
namespace {

using namespace std::chrono_literals;
namespace json = tarn_core::json;

class BotExecutionCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first: the root, database and team used below come from the base
    // class.
    BotCommandsTest::SetUp();
    remote = remote::new_remote_state(root->path.parent_path(), database, std::nullopt);
    app.state.manage(remote);
    bot = create("Ana");
    // The leader gets no origin conversation. Its id becomes the parent of each task that
    // task_from adds.
    auto leader = team->add_members({team::NewBotMember{bot, "Helper", kTree}}, std::nullopt);
    ASSERT_TRUE(leader);
    leader_id = leader->front().id;
  }

  // A pending task under the bot, started from the conversation `origin`.
  std::string task_from(const std::string& origin, const std::string& title) {
    team::NewAgentMember member;
    member.role = "Worker";
    member.parent_id = leader_id;
    member.task = title;
    member.worktree = kTree;
    auto added = team->add_members({member}, origin);
    // EXPECT instead of ASSERT, because ASSERT needs a void function. A failed add is recorded and
    // the caller gets an empty id.
    EXPECT_TRUE(added);
    return added ? added->front().id : std::string();
  }

  // The answer from the window `label`: ok and the JSON.
  ipc::InvokeReply call_from(const std::string& label, const std::string& command, const std::string& args) {
    // The resolver shares ownership of the promise, so an answer that comes after the timeout
    // below still finds it alive although this function has returned.
    auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
    auto future = promise->get_future();
    ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{command, args, label, nullptr}, resolver));
    if (future.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer from " << command;
      return {};
    }
    return future.get();
  }
  // The plain text a call must fail with.
  std::string refusal(const std::string& command, const std::string& args) {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << " " << args << ": " << reply.json;
    // A refusal arrives as a JSON string. It is decoded so that tests compare plain text; anything
    // else is returned raw and shows up in the failed comparison.
    auto text = json::from_json<std::string>(reply.json);
    return text ? *text : reply.json;
  }
  // An empty task becomes JSON null, any other is quoted: grant("local", "allow") ends in
  // "taskId":null}. Nothing is escaped, so the arguments must hold no quotes or backslashes.
  std::string grant(const std::string& host, const std::string& change, const std::string& task = "") {
    return R"({"bot":")" + bot + R"(","hostId":")" + host + R"(","change":")" + change + R"(","taskId":)" +
           (task.empty() ? "null" : "\"" + task + "\"") + "}";
  }
  ExecutionSettings settings() {
    return ok<ExecutionSettings>("bots_execution_settings", R"({"bot":")" + bot + R"("})");
  }

  // The leader, the tasks and the expected OnceGrant all use this one path, so the comparisons of
  // worktrees hold.
  static constexpr const char* kTree = "/work/tree";
  std::shared_ptr<remote::RemoteState> remote;
  std::string bot;
  std::string leader_id;
};

// Each command gets the same arguments from two windows. The browser page hears about the window
// and the main window about the unknown bot, so the window check has to come before the bot
// lookup.
TEST_F(BotExecutionCommandsTest, OnlyTheMainWindowIsAnsweredEvenForABotThatDoesNotExist) {
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"bots_execution_settings", R"({"bot":"nobody"})"},
           {"bots_execution_set_mode", R"({"bot":"nobody","mode":"legacy"})"},
           {"bots_execution_host_grant", R"({"bot":"nobody","hostId":"local","change":"allow","taskId":null})"}}) {
    auto reply = call_from("browser-page-1", command, args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json, R"("Open the bot in Tarn to configure its execution permissions.")") << command;
    EXPECT_EQ(refusal(command, args), "there is no bot with that id") << command;
  }
}

TEST_F(BotExecutionCommandsTest, ANewBotIsWorktreeOnlyAndListsItsDirectChatTasks) {
  const std::string direct = task_from("bot:" + bot + ":t1", "Fix the build");
  task_from("bot:" + bot + ":ch-general", "From a channel");
  const auto shown = settings();
  // A created bot starts in Worktree, although a default-constructed ExecutionSettings says
  // Legacy.
  EXPECT_EQ(shown.mode, ExecutionMode::Worktree);
  EXPECT_EQ(shown.isolation_error, std::nullopt) << "Bubblewrap runs isolated commands on this machine";
  EXPECT_TRUE(shown.always_hosts.empty());
  // Comparing the whole list also proves that the channel task is left out. The values follow the
  // field order of ExecutionTask, ending with access_granted and host_error.
  EXPECT_EQ(shown.tasks, (std::vector<ExecutionTask>{{direct, "Fix the build", "local", kTree, false, std::nullopt}}));
}

TEST_F(BotExecutionCommandsTest, HostExceptionsAreCheckedAddedRevokedAndClearedByAModeChange) {
  const std::string direct = task_from("bot:" + bot + ":t1", "Fix the build");
  const std::string channel = task_from("bot:" + bot + ":ch-general", "From a channel");
  EXPECT_EQ(refusal("bots_execution_host_grant", grant("box-9", "allow")), "Select a registered host.");
  EXPECT_TRUE(call("bots_execution_host_grant", grant("box-9", "revoke")).ok) << "a revoke skips the host check";
  // Without a task id the refusal asks for a task; with the channel task's id it names the
  // direct-chat rule instead.
  EXPECT_EQ(refusal("bots_execution_host_grant", grant("local", "allowTask")), "Select a pending task.");
  EXPECT_EQ(refusal("bots_execution_host_grant", grant("local", "allowTask", channel)),
            "Only a task from a direct chat with this bot can use one-time host access.");
  ASSERT_TRUE(call("bots_execution_host_grant", grant("local", "allowTask", direct)).ok);
  ASSERT_TRUE(call("bots_execution_host_grant", grant("local", "allow")).ok);
  auto shown = settings();
  EXPECT_EQ(shown.always_hosts, std::vector<std::string>{"local"});
  ASSERT_EQ(shown.tasks.size(), 1u);
  EXPECT_TRUE(shown.tasks[0].access_granted);

  // The bot's grant is the task's exact start, so it lets that worker run once.
  const OnceGrant start{"local", "bot:" + bot + ":t1", direct, kTree};
  // This one revoke has to remove both the standing exception and the one-task grant made above.
  ASSERT_TRUE(call("bots_execution_host_grant", grant("local", "revoke")).ok);
  EXPECT_FALSE(settings().tasks[0].access_granted) << "revoking a host takes its one-task exceptions";
  ASSERT_TRUE(call("bots_execution_host_grant", grant("local", "allowTask", direct)).ok);
  // The standing exception is already revoked, so only the one-task grant can give this answer.
  // The call uses it up, as the next line shows.
  EXPECT_EQ(host_access(root->path, bot, start, direct, true), HostAccess::OneTask);
  EXPECT_FALSE(settings().tasks[0].access_granted);

  ASSERT_TRUE(call("bots_execution_host_grant", grant("local", "allow")).ok);
  ASSERT_TRUE(call("bots_execution_set_mode", R"({"bot":")" + bot + R"(","mode":"legacy"})").ok);
  EXPECT_EQ(settings().mode, ExecutionMode::Legacy);
  EXPECT_TRUE(settings().always_hosts.empty());
  // In legacy mode even a revoke is refused, unlike the revoke for box-9 above, which passed in
  // worktree mode.
  EXPECT_EQ(refusal("bots_execution_host_grant", grant("local", "revoke")),
            "Select Worktree only before assigning a host exception.");
  // Mode names must match exactly: "legacy" is accepted above, while "Worktree", spelled like the
  // enumerator, is refused.
  EXPECT_FALSE(call("bots_execution_set_mode", R"({"bot":")" + bot + R"(","mode":"Worktree"})").ok);
}

}  // namespace
}  // namespace tarn::bots
