/*
 * Tests how a worktree maps to a host, which tasks a one-time grant accepts and when a worker
 * counts as running under one. The tasks live in the fixture's team store, and ToldPolicy stands
 * in for the bots' execution policy. Its answers are set by the test, and its record of the last
 * access question shows what one_task_grant passed on.
 */
#include "team/host_access.hpp"

#include <gtest/gtest.h>

#include "team/team_test_support.hpp"

namespace tarn::team {
namespace {

using testing_support::kWorktree;
// A session key naming bot-a, the bot the fixture adds; as a task's origin it counts as a direct
// chat.
constexpr const char* kThread = "bot:bot-a:thread-1";

// A policy that answers as told and remembers what it was asked.
class ToldPolicy final : public ExecutionPolicy {
 public:
  std::expected<Mode, std::string> execution_mode_of(const std::string&) const override { return mode; }
  std::expected<Access, std::string> task_host_access(const std::string& bot_id, const AccessRecord& record,
                                                      const std::optional<std::string>& work_item_id,
                                                      bool use_up) override {
    // The order matters to the tests, which compare the whole list and read the work item at index
    // 5; "-" stands for no work item.
    asked = {bot_id, record.host_id, record.session, record.member_id, record.worktree, work_item_id.value_or("-"),
             use_up ? "use up" : "look"};
    return access;
  }
  std::expected<Mode, std::string> mode = Mode::Worktree;
  std::expected<Access, std::string> access = Access::OneTask;
  std::vector<std::string> asked;
};

class HostAccessTest : public testing_support::TeamStoreTest {
 protected:
  void SetUp() override {
    TeamStoreTest::SetUp();
    bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  }
  TeamMember task_from(const std::optional<std::string>& origin) { return add(agent("Task", bot.id), origin); }
  // Expects a refusal and returns its text. If a grant comes back instead, the check fails here
  // and the empty string keeps the caller from reading an error that is not there.
  std::string grant_error(HostGrantChange change, const std::optional<std::string>& task) {
    auto grant = team_work::task_grant_for(*service, "bot-a", change, "local", task, nullptr);
    EXPECT_FALSE(grant);
    return grant ? std::string() : grant.error();
  }
  TeamMember bot;
};

TEST_F(HostAccessTest, AWorktreeRunsOnTheDesktopOrOnItsCheckoutsHost) {
  EXPECT_EQ(team_work::worktree_host("/work/tree", nullptr), std::string("local"));
  // Knows a single checkout, so both the found host and the registry's own message can be seen
  // passing through unchanged.
  const SshCheckoutHost registry = [](std::string_view w) -> std::expected<std::string, std::string> {
    if (w == "tarn-ssh://1b4e28ba-2fa1-41d2-883f-0016d3cca427") return std::string("host-7");
    return std::unexpected(std::string("unknown checkout"));
  };
  EXPECT_EQ(team_work::worktree_host("tarn-ssh://1b4e28ba-2fa1-41d2-883f-0016d3cca427", registry),
            std::string("host-7"));
  EXPECT_EQ(team_work::worktree_host("tarn-ssh://nope", registry).error(), "unknown checkout");
}

TEST_F(HostAccessTest, AOneTaskGrantIsOnlyForAPendingTaskFromADirectChat) {
  const auto pending = task_from(std::string(kThread));
  // "host-9" is passed on purpose: the result must name "local", worked out from the task's
  // worktree. The null registry does no harm, since a local worktree never reaches it.
  auto grant = team_work::task_grant_for(*service, "bot-a", HostGrantChange::AllowTask, "host-9", pending.id, nullptr);
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(*grant, (TaskGrant{pending.id, "local", kThread, pending.id, kWorktree})) << "the task's own host";
  auto revoke = team_work::task_grant_for(*service, "bot-a", HostGrantChange::RevokeTask, "host-9", pending.id, nullptr);
  ASSERT_TRUE(revoke);
  EXPECT_EQ((*revoke)->host_id, "host-9") << "a revoke names the host it was given";
  for (auto change : {HostGrantChange::Allow, HostGrantChange::Revoke}) {
    auto none = team_work::task_grant_for(*service, "bot-a", change, "local", std::nullopt, nullptr);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
  }

  const auto running = task_from(std::string(kThread));
  // Starting the worker takes the task out of the pending state, so it is refused with the same
  // text as an id that does not exist.
  ASSERT_TRUE(service->start_worker(running.id, HarnessId::Codex, "term-1", std::nullopt, std::string(kThread)));
  const auto channel = task_from(std::string("bot:bot-a:ch-general"));
  // The key names another bot, so the work read drops the origin and the refusal is the one for a
  // missing conversation, not the one for a channel.
  const auto foreign = task_from(std::string("bot:bot-b:thread-1"));
  const auto silent = task_from(std::nullopt);
  EXPECT_EQ(grant_error(HostGrantChange::AllowTask, std::nullopt), "Select a pending task.");
  EXPECT_EQ(grant_error(HostGrantChange::RevokeTask, running.id), "The selected task is no longer pending.");
  EXPECT_EQ(grant_error(HostGrantChange::AllowTask, "no-such-task"), "The selected task is no longer pending.");
  EXPECT_EQ(grant_error(HostGrantChange::AllowTask, channel.id),
            "Only a task from a direct chat with this bot can use one-time host access.");
  EXPECT_EQ(grant_error(HostGrantChange::AllowTask, foreign.id), "This task has no source conversation.");
  EXPECT_EQ(grant_error(HostGrantChange::AllowTask, silent.id), "This task has no source conversation.");
}

TEST_F(HostAccessTest, OnlyAOneTaskGrantCountsAndItIsAskedForTheWorkersOwnTask) {
  const auto task = task_from(std::string(kThread));
  ToldPolicy policy;
  // Keeps the member and worktree fixed, so the calls below differ only in policy, session and
  // use_up.
  const auto grant = [&](ExecutionPolicy* p, const std::string& session, bool use_up) {
    return team_work::one_task_grant(*service, p, nullptr, session, task.id, kWorktree, use_up);
  };
  EXPECT_EQ(grant(nullptr, kThread, false), false) << "no bot has a policy yet";
  EXPECT_EQ(grant(&policy, "agent-session", false), false);
  // "agent-session" is no bot session key, so the answer came before task_host_access was reached.
  EXPECT_TRUE(policy.asked.empty());

  EXPECT_EQ(grant(&policy, kThread, true), true);
  // The task's id appears twice, first as the member and then as the work item found for that
  // member and worktree.
  EXPECT_EQ(policy.asked,
            (std::vector<std::string>{"bot-a", "local", kThread, task.id, kWorktree, task.id, "use up"}));
  // The answer is still true although no row matches: the verdict is the policy's alone, and it is
  // merely told that there is no work item.
  EXPECT_EQ(team_work::one_task_grant(*service, &policy, nullptr, kThread, task.id, "/elsewhere", false), true);
  EXPECT_EQ(policy.asked[5], "-") << "no task of that member runs in that worktree";

  policy.access = ExecutionPolicy::Access::Standing;
  EXPECT_EQ(grant(&policy, kThread, false), false);
  policy.access = std::unexpected(std::string("Host access is only available from the owner's direct bot chat."));
  EXPECT_EQ(grant(&policy, kThread, false).error(), "Host access is only available from the owner's direct bot chat.");
  // The access answer is still the error set above, so a plain false shows that the mode is
  // checked first.
  policy.mode = ExecutionPolicy::Mode::Legacy;
  EXPECT_EQ(grant(&policy, kThread, false), false);
}

}  // namespace
}  // namespace tarn::team
