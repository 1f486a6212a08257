/*
 * Runs the thread, question and worker-state views against the fixture's Team service and a fake
 * set of terminals. A test builds members through the service, forces task states by SQL where it
 * needs them, fills the fake, then compares what the view returns. The session id links the two
 * sides: a member's `session_id` must equal the key put into the fake. Tests that call `started`
 * must assign `bot` first, because the worker is made with its id.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orchestration/member_queries.hpp"
#include "orchestration/worker_progress.hpp"
#include "orchestration/worker_states.hpp"
#include "team/team_test_support.hpp"

namespace tarn::orchestration {
namespace {

using team::HarnessId;
using team::NewBotMember;
using team::TaskState;
using team::TeamMessageKind;
using team::testing_support::kWorktree;
// Workers are stored under this origin and `thread_progress` is asked with the same string. It
// must keep the shape the session key parser accepts, with the id of the bot the tests add in the
// middle.
constexpr const char* kThread = "bot:bot-a:thread-1";

// Terminals as the views see them: which sessions run, and what their agents report.
class FakeTerminals final : public WorkerTerminals {
 public:
  bool terminal_alive(const std::string& id) const override { return alive.contains(id); }
  std::optional<AgentStatus> terminal_agent_status(const std::string& id) const override {
    auto found = status.find(id);
    return found == status.end() ? std::nullopt : std::optional(found->second);
  }
  // Kept apart from `status` so that a terminal which no longer runs can still report one, as the
  // Gone case needs.
  std::set<std::string> alive;
  std::map<std::string, AgentStatus> status;
};

class WorkViewsTest : public team::testing_support::TeamStoreTest {
 protected:
  // A worker the thread started, in its own terminal "t-<role>".
  team::TeamMember started(const std::string& role) {
    auto worker = add(agent(role, bot.id), std::string(kThread));
    // The service records the session "t-" plus the role, so roles must differ within a test or
    // two workers would share a terminal.
    EXPECT_TRUE(service->start_worker(worker.id, HarnessId::Claude, "t-" + role, std::nullopt, std::string(kThread)));
    // Fetched again because `worker` was copied before the start, and callers dereference the
    // `session_id` that the start set.
    return member(worker.id);
  }
  void set_state(const team::TeamMember& m, std::string_view state) {
    // Writes the column directly, past the service, so a test can reach a state without the steps
    // that lead to it. The text must be one the store can read back as a task state.
    sql("UPDATE team_members SET task_state = '" + std::string(state) + "' WHERE id = '" + m.id + "'");
  }

  team::TeamMember bot;
  FakeTerminals terminals;
};

TEST_F(WorkViewsTest, AThreadsWorkersShowTheirTaskOrWhatTheirTerminalSays) {
  bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  struct Case {
    std::string role;
    const char* task_state;
    bool alive;
    std::optional<AgentStatus> status;
    std::optional<TeamMessageKind> last_report;
    ProgressState shown;
  };
  // Gone has a status that asks for the person, but its terminal is dead, and that is looked at
  // first. Newer and Quiet differ in their last message alone: a turn that ended counts as
  // TurnEnded just when that message is NoReport. Plain has NoReport but no status, so it stays
  // Running. Broke and Cancelled have live terminals, yet their task state decides.
  const std::vector<Case> cases = {
      {"Gone", "running", false, AgentStatus::NeedsYou, std::nullopt, ProgressState::Stopped},
      {"Asks", "running", true, AgentStatus::NeedsYou, std::nullopt, ProgressState::NeedsYou},
      {"Quiet", "running", true, AgentStatus::Done, TeamMessageKind::NoReport, ProgressState::TurnEnded},
      {"Newer", "running", true, AgentStatus::Done, TeamMessageKind::NeedsYou, ProgressState::Running},
      {"Plain", "running", true, std::nullopt, TeamMessageKind::NoReport, ProgressState::Running},
      {"Finished", "done", false, std::nullopt, std::nullopt, ProgressState::Done},
      {"Broke", "failed", true, std::nullopt, std::nullopt, ProgressState::Failed},
      {"Cancelled", "cancelled", true, AgentStatus::Working, std::nullopt, ProgressState::Stopped},
      {"Waits", "pending", true, std::nullopt, std::nullopt, ProgressState::Waiting},
  };
  std::vector<WorkerProgress> expected;
  std::int64_t at = 0;
  for (const auto& c : cases) {
    const auto m = started(c.role);
    set_state(m, c.task_state);
    if (c.alive) terminals.alive.insert(*m.session_id);
    if (c.status) terminals.status[*m.session_id] = *c.status;
    if (c.last_report) {
      // Posts an older NoReport before the case's own message, with `at` rising. In Newer the
      // older one would give TurnEnded if it were picked, so the case fails unless the latest
      // message counts.
      ASSERT_TRUE(service->post_message({"old-" + c.role, m.id, TeamMessageKind::NoReport, "x", ++at}));
      ASSERT_TRUE(service->post_message({"new-" + c.role, m.id, *c.last_report, "x", ++at}));
    }
    // `thread_progress` has no filter for pending tasks and would map one to Waiting, so this
    // expectation rests on what `thread_workers` returns.
    if (std::string_view(c.task_state) != "pending") expected.push_back({m.id, c.role, c.shown});
  }
  // Belongs to the thread but was not started, so it must be missing from the result.
  add(agent("NotStarted", bot.id), std::string(kThread));

  auto shown = worker_progress::thread_progress(*service, terminals, kThread);
  ASSERT_TRUE(shown) << shown.error();
  EXPECT_EQ(*shown, expected) << "oldest first; a pending task is not shown";
  // Another well-formed thread of the same bot is an empty list, not an error.
  auto other = worker_progress::thread_progress(*service, terminals, "bot:bot-a:ch-general");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
  // These miss the prefix, the thread part or the bot's id, or have one part too many; the refusal
  // comes from parsing, before the Team is asked.
  for (const char* origin : {"thread-1", "bot:bot-a", "bot::t", "bot:a:b:c", ""}) {
    auto refused = worker_progress::thread_progress(*service, terminals, origin);
    ASSERT_FALSE(refused) << origin;
    EXPECT_EQ(refused.error(), "only a bot's thread has workers to show");
  }
}

TEST_F(WorkViewsTest, QuestionsShowWhetherTheirTargetWaitsForThePerson) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto asked = add(agent("Asked", lead.id, {}, {}, false));
  // Gives the member a session without starting a worker, which is enough for the question view to
  // find its terminal.
  ASSERT_TRUE(service->set_session(asked.id, std::string("t-asked")));
  const auto gone = add(agent("Gone", lead.id));
  terminals.alive.insert("t-asked");
  terminals.status["t-asked"] = AgentStatus::NeedsYou;
  const auto query = [&](std::string id, const std::string& target, team::QueryState state) {
    std::optional<std::string> answer;
    // An answer text goes with the Answered state alone; the other questions carry none.
    if (state == team::QueryState::Answered) answer = "yes";
    return team::TeamQuery{std::move(id), kWorktree, lead.id, target, state, "?", answer, false, 1, std::nullopt};
  };
  // Three questions go to the same member, whose terminal needs the person. Waiting is the one
  // state that the terminal may turn into NeedsYou; the finished two keep their own display.
  ASSERT_TRUE(service->insert_query(query("waits", asked.id, team::QueryState::Waiting)));
  ASSERT_TRUE(service->insert_query(query("answered", asked.id, team::QueryState::Answered)));
  ASSERT_TRUE(service->insert_query(query("ended", asked.id, team::QueryState::EndedWithoutAnswer)));
  ASSERT_TRUE(service->insert_query(query("orphan", gone.id, team::QueryState::Waiting)));
  ASSERT_TRUE(service->insert_query(query("lead", lead.id, team::QueryState::Waiting)));
  // Foreign keys are off during the delete so that it leaves the question to this member in place,
  // with a target that no longer exists. They are switched on again for the rest of the test.
  sql("PRAGMA foreign_keys = OFF; DELETE FROM team_members WHERE id = '" + gone.id + "'; PRAGMA foreign_keys = ON;");

  auto views = member_queries::worktree_queries(*service, terminals, kWorktree);
  ASSERT_TRUE(views) << views.error();
  std::vector<std::pair<std::string, QueryDisplay>> shown;
  for (const auto& v : *views) shown.emplace_back(v.query.id, v.display);
  // Compared as a list, so the order of insertion is checked too. The orphan has no member and the
  // lead has no session, so neither has a terminal to ask and both stay Waiting.
  EXPECT_EQ(shown, (std::vector<std::pair<std::string, QueryDisplay>>{
                       {"waits", QueryDisplay::NeedsYou},
                       {"answered", QueryDisplay::Answered},
                       {"ended", QueryDisplay::EndedWithoutAnswer},
                       {"orphan", QueryDisplay::Waiting},
                       {"lead", QueryDisplay::Waiting},
                   }));
  EXPECT_TRUE(member_queries::worktree_queries(*service, terminals, "/other/tree")->empty());
}

TEST_F(WorkViewsTest, WorkerStatesFollowTheTaskTheDispatchAndTheTerminal) {
  bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  const auto never = add(agent("Never", bot.id));
  const auto running = started("Running");
  const auto dead = started("Dead");
  const auto stopped = started("Stopped");
  const auto done = started("Done");
  // Dead is left out on purpose: it was started like Running, and the missing terminal is what
  // makes it stopped.
  terminals.alive = {*running.session_id, *stopped.session_id, *done.session_id};
  ASSERT_TRUE(service->set_dispatch_state(stopped.id, team::DispatchState::Stopped));
  // The terminal of this worker still runs, so the test shows that a finished task wins over a
  // live terminal.
  set_state(done, "done");

  auto members = service->snapshot();
  ASSERT_TRUE(members);
  fill_worker_states(*members, terminals);
  std::map<std::string, std::optional<std::string>> states;
  for (const auto& m : *members) states[m.role] = m.worker_state;
  // Never and the bot itself had no worker started, so they have no dispatch state and get no
  // worker state.
  EXPECT_EQ(states["Never"], std::nullopt);
  EXPECT_EQ(states["Helper"], std::nullopt);
  EXPECT_EQ(states["Running"], "running");
  EXPECT_EQ(states["Dead"], "stopped");
  EXPECT_EQ(states["Stopped"], "stopped") << "a stopped worker whose terminal still runs";
  EXPECT_EQ(states["Done"], "done");
  (void)never;
  (void)dead;
}

}  // namespace
}  // namespace tarn::orchestration
