/*
 * Drives both commands through the shared command fixture with a fake terminal host, then checks
 * the status rule alone against a table. The fixture sets up one bot that is a member of a team
 * tree; tests add workers under it, start some of them in fake terminals, change terminal or
 * stored state, and read the answers back as records. A member must be added before it is started,
 * and the order of adding matters because the answers list the newest first.
 */
#include "bots/commands/bot_work_commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bots/commands/bot_commands_test_support.hpp"
#include "orchestration/orchestration_host.hpp"
#include "support/must.hpp"

namespace tarn::bots {
namespace {

using team::DispatchState;
using team::HarnessId;
using team::TaskState;
using tarn_core::agents::AgentStatus;
namespace code = orchestration::terminal_code;

constexpr const char* kTree = "/work/tree";
constexpr const char* kTaskTree = "/work/task-1";

class BotWorkCommands : public testing_support::BotCommandsTest {
 protected:
  // The base fixture goes first, since creating the bot and adding the member use what it
  // provides. The bot needs a member of its own because bots_workers finds workers through their
  // parent's member id, not through the bot id.
  void SetUp() override {
    BotCommandsTest::SetUp();
    bot = create("Ana");
    // Has the form parse_bot_session_key accepts, with this bot's id in the middle as bots_work
    // demands.
    origin = "bot:" + bot + ":0123456789abcdef0123456789abcdef";
    auto own = team->add_member(team::NewBotMember{bot, "Ana", kTree});
    ASSERT_TRUE(own);
    bot_member = own->id;
  }
  // Only records the member under the bot; it has no worker until start is called. A failed add is
  // reported and gives an empty member, so the error is not dereferenced.
  team::TeamMember add_worker(const std::string& role, std::vector<std::string> deps = {}) {
    team::NewAgentMember m;
    m.role = role;
    m.parent_id = bot_member;
    m.task = "write the " + role;
    m.acceptance = "tests pass";
    m.depends_on = std::move(deps);
    m.worktree = kTree;
    auto added = team->add_members({m}, origin);
    EXPECT_TRUE(added);
    return added ? added->front() : team::TeamMember{};
  }
  // Starts the member's worker in a terminal of the fake host; its id.
  std::string start(const team::TeamMember& member, AgentStatus status) {
    // The worker runs in kTaskTree while the member belongs to kTree, so tests can tell which of
    // the two paths a record carries.
    auto terminal = host->create_worker_terminal(member.id, kTaskTree, "claude");
    test_support::must(terminal, "the worker terminal was not made");
    host->set_status(*terminal, status);
    EXPECT_TRUE(team->start_worker(member.id, HarnessId::Claude, *terminal, std::string(kTaskTree), origin));
    return *terminal;
  }
  std::vector<BotWorkItem> work(const std::string& args) { return ok<std::vector<BotWorkItem>>("bots_work", args); }
  // The reference points into the given list, so the list must outlive its use; a temporary list
  // lasts only to the end of the full expression.
  const BotWorkItem& item_of(const std::vector<BotWorkItem>& items, const std::string& member) {
    for (const auto& item : items) {
      if (item.member_id == member) return item;
    }
    ADD_FAILURE() << "no item of " << member;
    // Static so that the reference returned after a failure stays valid.
    static const BotWorkItem none;
    return none;
  }
  std::string bot;
  std::string origin;
  std::string bot_member;
};

TEST_F(BotWorkCommands, WorkersAreTheStartedMembersUnderTheBotNewestFirst) {
  // An id with no member gives an empty list here, whereas bots_work refuses an unknown bot.
  EXPECT_TRUE(ok<std::vector<WorkerRow>>("bots_workers", R"({"id":"nobody"})").empty());
  const auto idle = add_worker("docs");
  const auto busy = add_worker("parser");
  const auto stopped = add_worker("lexer");
  add_worker("never-started");
  const std::string busy_term = start(busy, AgentStatus::Working);
  start(stopped, AgentStatus::Idle);
  // Leaves the terminal itself alone, so a false running can come only from the dispatch state.
  ASSERT_TRUE(team->set_dispatch_state(stopped.id, DispatchState::Stopped));
  host->set_status(start(idle, AgentStatus::Idle), std::nullopt, false);  // in charge, its terminal ended

  auto rows = ok<std::vector<WorkerRow>>("bots_workers", R"({"id":")" + bot + R"("})");
  // Four members were added and three started. They were added as idle, busy, stopped and started
  // as busy, stopped, idle, so the expected order of stopped, busy, idle shows that adding counts,
  // not starting.
  ASSERT_EQ(rows.size(), 3u) << "a member never started is no worker";
  EXPECT_EQ(rows[0].member_id, stopped.id);
  EXPECT_FALSE(rows[0].running) << "a stopped worker does not run, whatever its terminal";
  EXPECT_EQ(rows[0].dispatch_state, DispatchState::Stopped);
  EXPECT_EQ(rows[1], (WorkerRow{.member_id = busy.id,
                                .role = "parser",
                                .task = "write the parser",
                                .task_state = TaskState::Running,
                                .harness = HarnessId::Claude,
                                .worktree_path = kTaskTree,
                                .session_id = busy_term,
                                .dispatch_state = DispatchState::Running,
                                .running = true,
                                .agent_status = AgentStatus::Working}));
  EXPECT_EQ(rows[2].member_id, idle.id);
  EXPECT_FALSE(rows[2].running);
  EXPECT_EQ(rows[2].dispatch_state, DispatchState::Running);
  EXPECT_EQ(rows[2].agent_status, std::nullopt);
}

TEST_F(BotWorkCommands, WorkItemsCarryTheirStatusAndOnlyLiveSessions) {
  const auto done_dep = add_worker("schema");
  const auto waiting = add_worker("api", {done_dep.id});
  const auto working = add_worker("parser");
  const auto ended = add_worker("lexer");
  const auto reported = add_worker("docs");
  const std::string working_term = start(working, AgentStatus::Working);
  const std::string ended_term = start(ended, AgentStatus::Working);
  // The agent status says Done but the terminal has ended, so the item must read Stopped; in a
  // living terminal a done agent would lead to the report check instead.
  host->set_status(ended_term, AgentStatus::Done, false);
  const std::string reported_term = start(reported, AgentStatus::Idle);
  ASSERT_TRUE(team->post_message({"r1", reported.id, team::TeamMessageKind::NoReport, "stopped early", 9}));
  // Posting a Done message does not finish the task: this item stays Queued below and the api item
  // keeps Waiting on it. The control character is there to show that it is gone from the body that
  // comes back.
  ASSERT_TRUE(team->post_message({"r2", done_dep.id, team::TeamMessageKind::Done, "schema\x01 ready", 8}));
  (void)reported_term;

  auto items = work(R"({"bot":")" + bot + R"(","origin":null})");
  // Unlike the workers list, this one includes members that were never started.
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].member_id, reported.id) << "newest member first";
  const auto& w = item_of(items, waiting.id);
  EXPECT_EQ(w.status, BotWorkStatus::Waiting);
  EXPECT_EQ(w.session_id, std::nullopt);
  EXPECT_EQ(w.execution_worktree, kTree);
  EXPECT_EQ(w.depends_on, std::vector<std::string>{done_dep.id});
  EXPECT_EQ(item_of(items, done_dep.id).status, BotWorkStatus::Queued);
  EXPECT_EQ(item_of(items, working.id).status, BotWorkStatus::Working);
  EXPECT_EQ(item_of(items, working.id).session_id, working_term);
  EXPECT_EQ(item_of(items, working.id).origin, origin);
  EXPECT_EQ(item_of(items, ended.id).status, BotWorkStatus::Stopped);
  EXPECT_EQ(item_of(items, ended.id).session_id, std::nullopt) << "an ended terminal is never opened";
  EXPECT_EQ(item_of(items, reported.id).status, BotWorkStatus::TurnEnded);
  ASSERT_EQ(item_of(items, done_dep.id).reports.size(), 1u);
  EXPECT_EQ(item_of(items, done_dep.id).reports[0].body, "schema ready");

  // The stored Done now wins over the ended terminal that gave Stopped above. The request that
  // follows leaves origin out, which acts like null.
  ASSERT_TRUE(team->set_task_state(ended.id, TaskState::Done));
  EXPECT_EQ(item_of(work(R"({"bot":")" + bot + R"("})"), ended.id).status, BotWorkStatus::Done);
  // This origin names the bot and is accepted, but nothing was handed out under it, so the answer
  // is an empty list and not a refusal.
  EXPECT_EQ(work(R"({"bot":")" + bot + R"(","origin":"bot:)" + bot + R"(:ch-general"})").size(), 0u)
      << "only the work the origin handed out";
  EXPECT_EQ(work(R"({"bot":")" + bot + R"(","origin":")" + origin + R"("})").size(), 5u);
}

TEST_F(BotWorkCommands, RefusesAnUnknownBotOrAnOriginThatIsNotItsSession) {
  auto unknown = refused("bots_work", R"({"bot":"nobody","origin":null})");
  EXPECT_EQ(unknown.kind, error::IpcErrorKind::InvalidBot);
  EXPECT_EQ(unknown.message, "there is no bot with that id");
  // The first value has the right shape but another bot's id, and the second is not a session key
  // at all; they share one refusal.
  for (const std::string bad : {"bot:other:0123456789abcdef0123456789abcdef", "thread-1", ""}) {
    auto refusal = refused("bots_work", R"({"bot":")" + bot + R"(","origin":")" + bad + R"("})");
    EXPECT_EQ(refusal.kind, error::IpcErrorKind::ChangeRefused) << bad;
    EXPECT_EQ(refusal.message, "Unknown bot work origin") << bad;
  }
}

TEST(BotWorkStatusRule, StoredStatesComeFirstThenTheTerminal) {
  auto row = [](TaskState task, std::optional<DispatchState> dispatch, bool history = false) {
    team::BotWorkRow r;
    r.task_state = task;
    r.dispatch_state = dispatch;
    r.is_history = history;
    r.session_id = "term-1";
    return r;
  };
  team::BotWorkRow no_report = row(TaskState::Running, DispatchState::Running);
  // own_session is what makes this report count; without it an idle agent would give Unknown.
  no_report.reports = {{.id = "m", .body = "", .created_at = 0, .has_changes = false, .own_session = true,
                        .kind = team::TeamMessageKind::NoReport}};
  team::BotWorkRow waits = row(TaskState::Pending, std::nullopt);
  waits.waits_on_unfinished = true;
  struct Case {
    std::string_view label;
    team::BotWorkRow row;
    std::optional<std::uint8_t> terminal;
    BotWorkStatus status;
  };
  const auto agent = [](AgentStatus s) { return std::optional<std::uint8_t>(static_cast<std::uint8_t>(s)); };
  // Some rows pair states that contradict each other to fix which one wins: the first has a Done
  // task with a Working agent and expects Done.
  const Case cases[] = {
      {"done", row(TaskState::Done, DispatchState::Running), agent(AgentStatus::Working), BotWorkStatus::Done},
      {"failed", row(TaskState::Failed, DispatchState::Stopped), std::nullopt, BotWorkStatus::Failed},
      {"cancelled", row(TaskState::Cancelled, DispatchState::Running), std::nullopt, BotWorkStatus::Stopped},
      {"past", row(TaskState::Running, std::nullopt, true), std::nullopt, BotWorkStatus::Stopped},
      {"worker stopped", row(TaskState::Running, DispatchState::Stopped), std::nullopt, BotWorkStatus::Stopped},
      {"queued", row(TaskState::Pending, std::nullopt), std::nullopt, BotWorkStatus::Queued},
      {"waiting", waits, std::nullopt, BotWorkStatus::Waiting},
      {"working", row(TaskState::Running, DispatchState::Running), agent(AgentStatus::Working),
       BotWorkStatus::Working},
      {"needs you", row(TaskState::Running, DispatchState::Running), agent(AgentStatus::NeedsYou),
       BotWorkStatus::NeedsYou},
      {"idle after no report", no_report, agent(AgentStatus::Idle), BotWorkStatus::TurnEnded},
      {"done without a report", row(TaskState::Running, DispatchState::Running), agent(AgentStatus::Done),
       BotWorkStatus::Unknown},
      {"disconnected", row(TaskState::Running, DispatchState::Running), code::kDisconnected,
       BotWorkStatus::Disconnected},
      {"ended", row(TaskState::Running, DispatchState::Running), code::kStopped, BotWorkStatus::Stopped},
      {"elsewhere", row(TaskState::Running, DispatchState::Running), code::kNone, BotWorkStatus::Unknown},
      {"not asked", row(TaskState::Running, DispatchState::Running), std::nullopt, BotWorkStatus::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(work_status(c.row, c.terminal), c.status) << c.label;
}

}  // namespace
}  // namespace tarn::bots
