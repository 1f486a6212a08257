/*
 * Drives the Team commands through the dispatcher with JSON arguments, as the screen does, and
 * checks both the reply and the number of "team-changed" events. The fixture wires an app, a
 * terminal manager and the full command list together, and its `run` helper measures the events
 * around a single call. Tests build a team with `add_agent`, change it by commands or directly on
 * the service, then read it back with `members`. Some of them start real terminal sessions, so the
 * fixture drains the manager at the end. The last test uses a manager that was not connected to a
 * Team.
 */
#include "team/team_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::team {
namespace {

using namespace terminal::testing_support;
namespace json = tarn_core::json;
namespace fs = std::filesystem;

// The commands as the screen reaches them, with a terminal manager wired to the Team.
class TeamCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher member already exists when this runs, so the manager and channels must be put
  // in the app's state before the first command is called. Dismissing a member takes the manager
  // from there.
  void SetUp() override {
    manager = make_manager(app, channels, std::nullopt, nullptr);
    app.state.manage(manager);
    app.state.manage(channels);
  }
  // Sessions are ended while the fixture's members still exist. The check afterwards catches a
  // session thread that would otherwise live on into the next test.
  void TearDown() override {
    manager->drain_at_exit();
    EXPECT_TRUE(session_threads_ended());
  }

  // The recorded events are not cleared between calls, so this is a running total for the whole
  // test.
  std::size_t team_events() const {
    std::size_t n = 0;
    for (const auto& event : app.events.events()) n += event.name == "team-changed" ? 1 : 0;
    return n;
  }
  // Calls a command and answers its reply and how many "team-changed" it emitted.
  std::pair<ipc::InvokeReply, std::size_t> run(const std::string& command, const std::string& args) {
    // The total is taken before the call and subtracted after it, so events from earlier steps do
    // not count. An event is counted only if it was emitted by the time the call returned.
    const std::size_t before = team_events();
    auto reply = call(dispatcher, command, args);
    return {reply, team_events() - before};
  }
  // Each use also checks that a snapshot read emits nothing. EXPECT is used because gtest's ASSERT
  // macros need a function returning void; a failed read therefore gives an empty list, and a test
  // should check the size before indexing.
  std::vector<TeamMember> members() {
    auto [reply, events] = run("team_snapshot", "{}");
    EXPECT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(events, 0u) << "reading emits nothing";
    auto snapshot = json::from_json<TeamSnapshot>(reply.json);
    EXPECT_TRUE(snapshot) << reply.json;
    return snapshot ? snapshot->members : std::vector<TeamMember>{};
  }
  // Answers the id of the new member, or an empty string after a recorded failure.
  std::string add_agent(const std::string& role, bool orchestrator) {
    // Doubled braces are fmt's escape for a single JSON brace. `role` is put between quotes as it
    // stands, so it must not hold characters that JSON escapes; the worktree path goes through
    // to_json, which adds its own quotes.
    auto [reply, events] = run(
        "team_add_member",
        fmt::format(R"({{"member":{{"kind":"agent","role":"{}","harness":null,"parentId":null,"orchestrator":{},)"
                    R"("task":"","acceptance":"","dependsOn":[],"worktree":{},"sessionId":null}}}})",
                    role, orchestrator, json::to_json(worktree.string())));
    EXPECT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(events, 1u);
    auto member = json::from_json<TeamMember>(reply.json);
    EXPECT_TRUE(member) << reply.json;
    return member ? member->id : std::string();
  }

  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  test_support::TestApp app;
  std::shared_ptr<terminal::OutputChannels> channels = std::make_shared<terminal::OutputChannels>();
  std::shared_ptr<terminal::TerminalManager> manager;
  // Built from `app.handle`, so it must stay declared after `app`. Members are destroyed in
  // reverse order, which takes the dispatcher down before the app it refers to.
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

// Walks one change after another and expects one event for each success, then sends requests that
// must fail and expects none.
TEST_F(TeamCommandsTest, EachChangeEmitsOneEventAndUnknownIdsNone) {
  const std::string lead = add_agent("Lead", true);
  const std::string worker = add_agent("Worker", false);
  ASSERT_EQ(members().size(), 2u);

  auto [parented, parent_events] =
      run("team_set_parent", fmt::format(R"({{"memberId":"{}","parentId":"{}"}})", worker, lead));
  EXPECT_TRUE(parented.ok) << parented.json;
  EXPECT_EQ(parent_events, 1u);
  // Members come back in the order they were added, so index 1 is the worker.
  EXPECT_EQ(members()[1].parent_id, lead);

  auto [dismissed, dismiss_events] = run("team_dismiss_member", fmt::format(R"({{"memberId":"{}"}})", worker));
  EXPECT_TRUE(dismissed.ok) << dismissed.json;
  EXPECT_EQ(dismissed.json, "null") << "it never had a terminal";
  EXPECT_EQ(dismiss_events, 1u);
  EXPECT_EQ(members().size(), 1u);

  // Each of these names a member that does not exist, and the reply must carry the id in its
  // sentence. The set_parent request also leaves out parentId, and it is still the unknown member
  // that is reported.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"team_dismiss_member", R"({"memberId":"ghost"})"},
           {"team_set_parent", R"({"memberId":"ghost"})"},
           {"team_set_expanded", R"({"memberId":"ghost","expanded":true})"},
           {"team_set_role", R"({"memberId":"ghost","role":"R"})"},
       }) {
    auto [reply, events] = run(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.json, R"({"kind":"teamNotFound","message":"no member with id ghost"})") << command;
    EXPECT_EQ(events, 0u) << command;
  }
  auto [bad_kind, bad_events] = run("team_add_member", R"({"member":{"kind":"robot","role":"R"}})");
  EXPECT_FALSE(bad_kind.ok);
  EXPECT_EQ(bad_events, 0u);
}

// Neither request sends `expected`, which stands for a note that does not exist yet. The first
// creates "Plan" and answers true; the second finds it there and answers false. One event each
// makes the sum 2.
TEST_F(TeamCommandsTest, NoteSaveThatAnswersFalseStillAnnouncesTheTeam) {
  const std::string args = fmt::format(R"({{"worktree":{},"name":"Plan","content":"x"}})", json::to_json(worktree.string()));
  auto [first, first_events] = run("team_note_save", args);
  EXPECT_EQ(first.json, "true");
  auto [second, second_events] = run("team_note_save", args);
  EXPECT_EQ(second.json, "false");
  EXPECT_EQ(first_events + second_events, 2u);
}

TEST_F(TeamCommandsTest, TerminalsInAWorktreeJoinTheTeamAndLeaveItWhenClosed) {
  const fs::path fake = test_support::source_dir() / "tests/fakes/codex";
  std::vector<std::string> ids;
  // The order matters below: ids[0] is the terminal started without a command, and ids[1] is the
  // one running the fake codex.
  for (const std::optional<std::string>& command : {std::optional<std::string>(), std::optional(fake.string())}) {
    auto [reply, events] =
        run("create_terminal", fmt::format(R"({{"worktreePath":{},"cols":80,"rows":24,"command":{}}})",
                                           json::to_json(worktree.string()),
                                           command ? json::to_json(*command) : std::string("null")));
    ASSERT_TRUE(reply.ok) << reply.json;
    EXPECT_EQ(events, 1u);
    auto info = json::from_json<terminal::TerminalInfo>(reply.json);
    ASSERT_TRUE(info);
    ids.push_back(info->id);
  }
  auto joined = members();
  ASSERT_EQ(joined.size(), 2u);
  EXPECT_EQ(joined[0].role, "Shell");
  EXPECT_EQ(joined[0].session_id, ids[0]);
  EXPECT_EQ(joined[1].role, "Codex");
  EXPECT_EQ(joined[1].harness, HarnessId::Codex);
  EXPECT_EQ(joined[1].worktree, worktree.string());

  // Closing the plain shell's terminal takes its member out of the team as well, so the codex
  // member is left alone at index 0.
  auto [closed, close_events] = run("close_terminal", fmt::format(R"({{"id":"{}"}})", ids[0]));
  ASSERT_TRUE(closed.ok) << closed.json;
  EXPECT_EQ(close_events, 1u);
  auto left = members();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].session_id, ids[1]);

  // Bound to a named member, the terminal becomes that member's session.
  const std::string lead = add_agent("Lead", true);
  auto [bound, bound_events] =
      run("create_terminal", fmt::format(R"({{"worktreePath":{},"cols":80,"rows":24,"memberId":"{}"}})",
                                         json::to_json(worktree.string()), lead));
  ASSERT_TRUE(bound.ok) << bound.json;
  auto info = json::from_json<terminal::TerminalInfo>(bound.json);
  ASSERT_TRUE(info);
  // The lead was added after the codex member, so it is the last one in the list.
  EXPECT_EQ(members().back().session_id, info->id);
  auto [gone, gone_events] = run("team_dismiss_member", fmt::format(R"({{"memberId":"{}"}})", lead));
  EXPECT_EQ(gone.json, json::to_json(info->id)) << "dismissing answers the session it ended";
  EXPECT_FALSE(manager->live_session(info->id));
}

// Sets up a worker with a running session, a finished message, kept changes and an open question,
// then compares each read with its exact JSON. The second half ends the process and checks that
// the member outlives it.
TEST_F(TeamCommandsTest, QuestionsProgressAndTurnChangesReadWithoutAnnouncing) {
  auto service = app.state.try_get<TeamService>();
  ASSERT_TRUE(service);
  const std::string lead = add_agent("Lead", true);
  const std::string worker = add_agent("Worker", false);
  ASSERT_TRUE(run("team_set_parent", fmt::format(R"({{"memberId":"{}","parentId":"{}"}})", worker, lead)).first.ok);
  auto [created, created_events] =
      run("create_terminal", fmt::format(R"({{"worktreePath":{},"cols":80,"rows":24,"memberId":"{}"}})",
                                         json::to_json(worktree.string()), worker));
  ASSERT_TRUE(created.ok) << created.json;
  const auto session = json::from_json<terminal::TerminalInfo>(created.json)->id;
  const std::string thread = "bot:bot-a:thread-1";
  // This and the next steps call the service directly, outside `run`, so they have no part in the
  // event counts checked below.
  ASSERT_TRUE(service->start_worker(worker, HarnessId::Codex, session, std::nullopt, thread));
  ASSERT_TRUE(service->post_message({"r1", worker, TeamMessageKind::Done, "all done", 7}));
  const tarn_core::changes::TurnChanges changes{1, 2, false, false,
                                                {{"a.txt", std::nullopt, tarn_core::changes::TurnChangeKind::Added}}};
  // The changes are kept under the id of the message posted just before, and "r1" is the key by
  // which the read finds them.
  ASSERT_TRUE(service->keep_turn_changes("r1", changes));
  ASSERT_TRUE(service->insert_query({"q1", worktree.string(), lead, worker, QueryState::Waiting, "ready?",
                                     std::nullopt, false, 5, std::nullopt}));

  auto snapshot = json::from_json<TeamSnapshot>(run("team_snapshot", "{}").first.json);
  ASSERT_TRUE(snapshot);
  // A Done message does not stop the worker in the snapshot: its process is still alive, so it
  // shows as running, with that message as its latest.
  EXPECT_EQ(snapshot->members[1].worker_state, "running");
  EXPECT_EQ(snapshot->members[1].last_message->id, "r1");

  // Pairs a command and its arguments with the whole reply expected. The "none" id gives null, and
  // the origin without the bot prefix gives a refusal, so the table covers empty and failing reads
  // too.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> reads = {
      {{"team_turn_changes", R"({"messageId":"r1"})"}, json::to_json(changes)},
      {{"team_turn_changes", R"({"messageId":"none"})"}, "null"},
      {{"team_worker_progress", fmt::format(R"({{"origin":"{}"}})", thread)},
       fmt::format(R"([{{"memberId":"{}","role":"Worker","state":"running"}}])", worker)},
      {{"team_worker_progress", R"({"origin":"thread-1"})"},
       R"({"kind":"orchestration","message":"only a bot's thread has workers to show"})"},
      {{"team_queries", fmt::format(R"({{"worktree":{}}})", json::to_json(worktree.string()))},
       fmt::format(R"([{{"query":{{"id":"q1","worktree":{},"askerId":"{}","targetId":"{}","state":"waiting",)"
                   R"("question":"ready?","answer":null,"reportAsked":false,"createdAt":5,"answeredAt":null}},)"
                   R"("display":"waiting"}}])",
                   json::to_json(worktree.string()), lead, worker)},
  };
  // Inside this loop `call` is the table entry and hides the test helper of the same name; `run`
  // is a separate function and still uses the helper.
  for (const auto& [call, answer] : reads) {
    auto [reply, events] = run(call.first, call.second);
    EXPECT_EQ(reply.json, answer) << call.first;
    EXPECT_EQ(events, 0u) << call.first << " only reads";
  }

  // The worker's process ends; its member stays, and shows it.
  ASSERT_TRUE(manager->write_input(session, "exit\n"));
  // The shell ends in its own time, so this waits up to 30 seconds for the session to be gone or
  // no longer running. Reading the state at once could still find "running".
  ASSERT_TRUE(eventually([&] { return !manager->live_session(session) || !(*manager->live_session(session))->running(); },
                         30s));
  EXPECT_EQ(members()[1].worker_state, "stopped");
  EXPECT_EQ(run("team_worker_progress", fmt::format(R"({{"origin":"{}"}})", thread)).first.json,
            fmt::format(R"([{{"memberId":"{}","role":"Worker","state":"stopped"}}])", worker));
}

// A shell is configured so that the refusal cannot come from a missing one; the message checked at
// the end must be the one about the Team.
TEST(TeamNotReady, TerminalsWithoutTheTeamAreRefused) {
  test_support::TestApp app;
  terminal::ManagerOptions options;
  options.configured_shell = [] { return std::optional<std::string>("/bin/sh"); };
  terminal::TerminalManager manager(std::move(options));
  auto refused = manager.create_terminal(test_support::make_temp_dir("wt").string(), std::nullopt, 80, 24,
                                         terminal::MemberBinding::automatic());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "the team is not ready");
}

}  // namespace
}  // namespace tarn::team
