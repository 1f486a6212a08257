/*
 * Runs TeamService against the store of the shared fixture: each test builds a small team, makes
 * changes through the service and reads the outcome back. Results are read through member(),
 * full_snapshot() or dump(), so the checks cover what was stored and not just what a call
 * returned. Refusals are checked by kind, by their sentence from team_error_message, or in the
 * form ipc() gives them. One test writes SQL through store->lock() to put a task into a state
 * directly.
 */
#include "team/team_service.hpp"

#include <gtest/gtest.h>

#include "team/team_test_support.hpp"

namespace tarn::team {
namespace {

using testing_support::kWorktree;
using TeamServiceTest = testing_support::TeamStoreTest;

// Covers keys that live only within one batch: a member may wait for a key named earlier or later
// in the list, or for the id of a member already stored. In the first batch First waits for
// "second", Second for "first-x" and Third, which carries that key, for "first", so the loop
// closes only once all three keys are resolved.
TEST_F(TeamServiceTest, BatchResolvesKeysEarlierAndLaterAndOpensTheOrchestratorsAbove) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  const auto existing = add(agent("Existing", lead.id));
  // The lead is closed before the batches, so the expanded check near the end passes only if
  // adding members opened it again.
  service->set_expanded(lead.id, false);
  // The first waits for a later key and an existing member; the second for an earlier key.
  auto added = service->add_members({agent("First", lead.id, {"second", existing.id}, "first"),
                                     agent("Second", lead.id, {"first-x"}, " second "),
                                     agent("Third", lead.id, {"first"}, "first-x")},
                                    std::string("notify-1"));
  ASSERT_FALSE(added) << "First -> Second -> Third -> First is a cycle";
  EXPECT_EQ(added.error().kind, TeamError::Kind::DependencyCycle);

  // Without Second's wait the same two members are accepted. The key is given as " second " and
  // asked for as "second", so the spaces around a key do not count.
  added = service->add_members({agent("First", lead.id, {"second", existing.id}, "first"),
                                agent("Second", lead.id, {}, " second ")});
  ASSERT_TRUE(added) << team_error_message(added.error());
  ASSERT_EQ(added->size(), 2u);
  // What is stored are member ids, not batch keys, and in the order given: first the new id of
  // Second, then the existing member.
  EXPECT_EQ(member((*added)[0].id).depends_on, (std::vector<std::string>{(*added)[1].id, existing.id}));
  EXPECT_EQ(member((*added)[0].id).task_state, TaskState::Pending);
  EXPECT_TRUE(member(lead.id).expanded);
  // Opening goes upwards only: the new member itself starts closed.
  EXPECT_FALSE(member((*added)[1].id).expanded);
}

// Checks many refusals against one team. Since the cases run one after another on the same
// members, each relies on the refusals before it having changed nothing; a case that is added here
// must not succeed either, or it alters the team for those below it.
TEST_F(TeamServiceTest, RefusalsCarryTheirSentenceAndKind) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  const auto a = add(agent("A", lead.id));
  // A, B and C form a chain: B waits for A and C waits for B. Making A wait for C in the first
  // case would therefore close a loop.
  const auto b = add(agent("B", lead.id, {a.id}));
  const auto c = add(agent("C", lead.id, {b.id}));
  const auto other = add(agent("Other", std::nullopt, {}, std::nullopt, true, "/other/tree"));
  const auto bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  // The call is kept in run and made later, in the loop. It gives the error of a refused call, or
  // nothing when the service accepted it; kind and message are the expected form after ipc(), and
  // what names the case in a failure.
  struct Case {
    const char* what;
    std::function<std::optional<TeamError>()> run;
    error::IpcErrorKind kind;
    std::string message;
  };
  using K = error::IpcErrorKind;
  // One character over the limit of 40.
  const std::string role41(41, 'r');
  // Some inputs break more than one rule, and the sentence shows which one answers. Putting Lead
  // under A would make a loop, but A is no orchestrator, so that is what the refusal says. The
  // lengths sit one past the limit, as with 2001 characters for a task that may have 2000.
  const std::vector<Case> cases = {
      {"cycle", [&] { return refusal(service->set_dependencies(a.id, {c.id})); }, K::TeamRefused,
       "a task cannot wait for itself, or for a task that waits for it"},
      {"41-character role", [&] { return refusal(service->set_role(a.id, role41)); }, K::TeamInvalid,
       "the role needs 1 to 40 characters"},
      {"41-character role at add", [&] { return refusal(service->add_member(agent(role41))); },
       K::TeamInvalid, "the role needs 1 to 40 characters"},
      {"link to own orchestrator", [&] { return refusal(service->set_linked(a.id, lead.id, true)); }, K::TeamRefused,
       "an orchestrator and its member already talk through the tree"},
      {"orchestrator under own member", [&] { return refusal(service->set_parent(lead.id, a.id)); }, K::TeamRefused,
       "only an orchestrator can have members under it"},
      {"unknown parent", [&] { return refusal(service->set_parent(a.id, std::string("nobody"))); }, K::TeamNotFound,
       "no member with id nobody"},
      {"other worktree", [&] { return refusal(service->set_parent(a.id, other.id)); }, K::TeamRefused,
       "members of different worktrees cannot be linked or answer to each other"},
      {"bot under someone", [&] { return refusal(service->set_parent(bot.id, lead.id)); }, K::TeamRefused,
       "a bot only orchestrates, so it is never under an orchestrator"},
      {"bot stops orchestrating", [&] { return refusal(service->set_orchestrator(bot.id, false)); }, K::TeamRefused,
       "a bot only orchestrates, so it stays an orchestrator"},
      {"orchestrator with members", [&] { return refusal(service->set_orchestrator(lead.id, false)); }, K::TeamRefused,
       "a member with members under it cannot stop being an orchestrator"},
      {"bot takes a role", [&] { return refusal(service->set_role(bot.id, "New")); }, K::TeamRefused,
       "a bot keeps its name as its role, so only agents take a new role"},
      {"root takes a task", [&] { return refusal(service->set_task(lead.id, "x", "y")); }, K::TeamRefused,
       "a member with no orchestrator has no task"},
      {"unknown bot", [&] { return refusal(service->add_member(NewBotMember{"bot-z", "Z", kWorktree})); },
       K::TeamRefused, "that bot does not exist"},
      {"bot twice", [&] { return refusal(service->add_member(NewBotMember{"bot-a", "Z", kWorktree})); },
       K::TeamRefused, "that bot is already in this worktree's team"},
      {"relative worktree", [&] { return refusal(service->add_member(agent("X", {}, {}, {}, false, "rel/x"))); },
       K::TeamInvalid, "the worktree needs an absolute path with no .. steps"},
      {"dotdot worktree", [&] { return refusal(service->add_member(agent("X", {}, {}, {}, false, "/a/../b"))); },
       K::TeamInvalid, "the worktree needs an absolute path with no .. steps"},
      {"long task", [&] { return refusal(service->set_task(a.id, std::string(2001, 't'), "")); }, K::TeamInvalid,
       "the task and the done-when line need up to 2000 characters"},
      {"unknown member", [&] { return refusal(service->remove_member("ghost")); }, K::TeamNotFound,
       "no member with id ghost"},
  };
  // Inside the loop c is a Case and hides the member of that name. The lambdas were written where
  // c still meant the member, so they keep using the member.
  for (const auto& c : cases) {
    auto refused = c.run();
    // An accepted call ends the whole test here, because the error is read on the next line and
    // the later cases need an unchanged team.
    ASSERT_TRUE(refused) << c.what;
    EXPECT_EQ(ipc(*refused), (error::IpcError{c.kind, c.message})) << c.what;
  }
  // The same 40 characters of any script, with spaces around, are stored trimmed.
  const std::string role40 = "  " + std::string(38, 'x') + "éé  ";
  // 38 x and two é make exactly 40 characters but 42 bytes in UTF-8, and the four spaces would add
  // more. That it is accepted shows that the limit counts characters after trimming.
  ASSERT_TRUE(service->set_role(a.id, role40));
  EXPECT_EQ(member(a.id).role, std::string(38, 'x') + "éé");
}

// A batch is stored whole or not at all. Each list starts with a member that would be valid alone
// and then breaks one rule: a key used twice, a role of 41 characters, or a wait for a key that no
// one has.
TEST_F(TeamServiceTest, RefusedBatchLeavesTheDatabaseUnchanged) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  add(agent("A", lead.id));
  ASSERT_TRUE(service->save_note_if_unchanged(kWorktree, "Plan", std::nullopt, "text"));
  // Every batch is compared with this one dump, so a row left behind by an earlier batch would
  // also fail the later ones.
  const std::string before = dump();
  for (auto batch : std::vector<std::vector<NewTeamMember>>{
           {agent("Ok", lead.id, {}, "k"), agent("Dup", lead.id, {}, "k")},
           {agent("Ok", lead.id), agent(std::string(41, 'r'))},
           {agent("Ok", lead.id, {"missing"})},
       }) {
    auto added = service->add_members(batch);
    EXPECT_FALSE(added);
    EXPECT_EQ(dump(), before);
  }
}

// Members outlive their orchestrator. They lose parent, task and task state together, since a
// member with no orchestrator has no task.
TEST_F(TeamServiceTest, RemovingAnOrchestratorLeavesItsMembersAsRootsWithoutTask) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  const auto a = add(agent("A", lead.id));
  const auto b = add(agent("B", lead.id, {a.id}));
  ASSERT_TRUE(service->remove_member(lead.id));
  for (const auto& id : {a.id, b.id}) {
    const auto m = member(id);
    EXPECT_EQ(m.parent_id, std::nullopt);
    EXPECT_EQ(m.task, "");
    EXPECT_EQ(m.task_state, std::nullopt);
  }
  // The removal leaves the wait of B for A in place, although B is now a root.
  EXPECT_EQ(member(b.id).depends_on, (std::vector<std::string>{a.id}));
  // B has no parent already, yet this call still has an effect: setting the parent to none also
  // clears what the member waits for.
  ASSERT_TRUE(service->set_parent(b.id, std::nullopt));
  EXPECT_TRUE(member(b.id).depends_on.empty()) << "a root waits for nothing";
}

TEST_F(TeamServiceTest, DependenciesChangeOnlyWhilePending) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  const auto a = add(agent("A", lead.id));
  const auto b = add(agent("B", lead.id));
  ASSERT_TRUE(service->set_dependencies(b.id, {a.id}));
  {
    // The block ends the hold on the connection before the service is called again. The state is
    // set by SQL so that the test needs no worker to be started.
    auto conn = store->lock();
    ASSERT_TRUE(conn->execute("UPDATE team_members SET task_state = 'running' WHERE id = ?1", b.id));
  }
  // Even an empty list, which would only take waits away, is refused once the task is running, and
  // the stored list stays as it was.
  auto refused = service->set_dependencies(b.id, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(team_error_message(refused.error()), "the task already started, so what it waits for cannot change");
  EXPECT_EQ(member(b.id).depends_on, (std::vector<std::string>{a.id}));
}

// A link has no direction: Y with X and X with Y are the same pair, so asking for the second is
// refused as already linked.
TEST_F(TeamServiceTest, PairsAreStoredOnceAndGoWhenTheyTalkThroughTheTree) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  const auto x = add(agent("X"));
  const auto y = add(agent("Y"));
  ASSERT_TRUE(service->set_linked(y.id, x.id, true));
  auto again = service->set_linked(x.id, y.id, true);
  ASSERT_FALSE(again);
  EXPECT_EQ(team_error_message(again.error()), "these two members already talk");
  // X is still a root here, so it may be linked to Lead. Moving it under Lead on the next line
  // then drops that pair, because the two now talk through the tree, and only the pair of X and Y
  // is left.
  ASSERT_TRUE(service->set_linked(lead.id, x.id, true));
  ASSERT_TRUE(service->set_parent(x.id, lead.id));
  auto snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->pairs.size(), 1u);
  // A pair is stored with the smaller id first. The test does not choose the ids, so it has to
  // sort them to know which comes first.
  EXPECT_EQ(snapshot->pairs[0], (TeamPair{std::min(x.id, y.id), std::max(x.id, y.id)}));
  // Unlinking asks only that the pair is gone afterwards, so ids that belong to no member are
  // accepted.
  EXPECT_TRUE(service->set_linked("never", "linked", false)) << "unlinking needs no members";
}

// Follows sessions from joining to leaving. The role comes from the harness: without one the
// member is called Shell, with Codex it is called Codex.
TEST_F(TeamServiceTest, SessionsJoinAsShellOrAgentMembersAndLeaveWithThem) {
  auto shell = service->join_session("s-1", kWorktree, std::nullopt);
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->role, "Shell");
  EXPECT_EQ(shell->harness, std::nullopt);
  // Joining again with the same session and worktree gives back the existing member instead of
  // adding a second. The same session in another worktree is refused.
  auto again = service->join_session("s-1", kWorktree, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, shell->id);
  auto elsewhere = service->join_session("s-1", "/other", std::nullopt);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(team_error_message(elsewhere.error()), "that terminal already belongs to a member of a team");
  auto codex = service->join_session("s-2", kWorktree, HarnessId::Codex);
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->role, "Codex");
  // The space in the id is what sets it apart from the accepted ones above.
  auto bad = service->join_session("s 3", kWorktree, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TeamError::Kind::InvalidSessionId);

  // A session belongs to one member at a time, so Codex cannot take that of the shell. Setting the
  // session it already holds is no conflict.
  auto taken = service->set_session(codex->id, std::string("s-1"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, TeamError::Kind::SessionTaken);
  EXPECT_TRUE(service->set_session(codex->id, std::string("s-2"))) << "its own session again";

  // The value tells whether a member was removed. The second call finds none and answers false,
  // which is not an error.
  EXPECT_EQ(service->dismiss_session_member("s-1"), true);
  EXPECT_EQ(service->dismiss_session_member("s-1"), false);
  auto snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->members.size(), 1u);
  EXPECT_EQ(snapshot->members[0].id, codex->id);
}

// Removal is limited to one worktree but goes down through every level below the bot there, so
// Deep leaves too although its parent is Lead and not the bot.
TEST_F(TeamServiceTest, BotMembersLeaveWithTheirWholeSubtree) {
  const auto bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  // The same bot may be in the team of another worktree; only a second entry in the same one is
  // refused.
  const auto elsewhere = add(NewBotMember{"bot-a", "Helper", "/other"});
  const auto lead = add(agent("Lead", bot.id, {}, std::nullopt, true));
  const auto worker = add(agent("Worker", bot.id));
  const auto deep = add(agent("Deep", lead.id));
  const auto stranger = add(agent("Stranger"));
  auto listed = service->bot_members("bot-a");
  ASSERT_TRUE(listed);
  // Both entries of the bot count, with the three members below the first: bot, elsewhere, lead,
  // worker and deep. Stranger has no bot above it.
  EXPECT_EQ(listed->size(), 5u);
  auto removed = service->remove_bot_members_in("bot-a", kWorktree);
  ASSERT_TRUE(removed);
  std::vector<std::string> ids;
  for (const auto& m : *removed) ids.push_back(m.id);
  // The removed members come back with each parent ahead of its own members.
  EXPECT_EQ(ids, (std::vector<std::string>{bot.id, lead.id, worker.id, deep.id}));
  auto snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->members.size(), 2u);
  EXPECT_EQ(snapshot->members[0].id, elsewhere.id);
  EXPECT_EQ(snapshot->members[1].id, stranger.id);
}

// Starting a worker sets its session, its task state and its dispatch state in one call, and the
// session is then closed to other members.
TEST_F(TeamServiceTest, StartedWorkersRunAndHoldTheirSession) {
  const auto lead = add(agent("Lead", std::nullopt, {}, std::nullopt, true));
  const auto a = add(agent("A", lead.id));
  ASSERT_TRUE(service->start_worker(a.id, HarnessId::Claude, "w-1", std::nullopt, std::string("lead-session")));
  const auto started = member(a.id);
  EXPECT_EQ(started.task_state, TaskState::Running);
  EXPECT_EQ(started.dispatch_state, DispatchState::Running);
  EXPECT_EQ(started.session_id, "w-1");
  // Lead asks for the session that A holds and is refused.
  auto taken = service->start_worker(lead.id, HarnessId::Claude, "w-1", std::nullopt, std::nullopt);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, TeamError::Kind::SessionTaken);

  // A worker in a worktree of its own keeps its member when its terminal comes back there at a restart.
  const auto b = add(agent("B", lead.id));
  // The path is where the worker runs, which is not the worktree its member belongs to. Joining
  // from that path finds B again, while a third path is refused as a session already taken.
  ASSERT_TRUE(service->start_worker(b.id, HarnessId::Claude, "w-2", std::string("/work/tree-b"), std::nullopt));
  auto rejoined = service->join_session("w-2", "/work/tree-b", HarnessId::Claude);
  ASSERT_TRUE(rejoined) << team_error_message(rejoined.error());
  EXPECT_EQ(rejoined->id, b.id);
  auto elsewhere = service->join_session("w-2", "/work/tree-c", HarnessId::Claude);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().kind, TeamError::Kind::SessionTaken);
}

// The third argument is the text the caller believes is stored, with none meaning that the note
// should not exist yet. A mismatch gives false and writes nothing; it is not an error, so callers
// must look at the value as well.
TEST_F(TeamServiceTest, NotesSaveOnlyWhileTheyReadAsExpected) {
  EXPECT_EQ(service->save_note_if_unchanged(kWorktree, "  Plan  ", std::nullopt, "one"), true);
  // Names are compared without regard to case, so "plan" finds "Plan". The note exists, which
  // contradicts the expected none.
  EXPECT_EQ(service->save_note_if_unchanged(kWorktree, "plan", std::nullopt, "two"), false);
  EXPECT_EQ(service->save_note_if_unchanged(kWorktree, "plan", std::string("onx"), "two"), false);
  EXPECT_EQ(service->save_note_if_unchanged(kWorktree, "plan", std::string("one"), "two"), true);
  // Expecting a text for a note that does not exist is a mismatch too, and does not create it.
  EXPECT_EQ(service->save_note_if_unchanged(kWorktree, "Missing", std::string("x"), "two"), false);
  auto snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  // The name keeps its first spelling, trimmed, although the last save used "plan".
  EXPECT_EQ(snapshot->notes, (std::vector<TeamNote>{{kWorktree, "Plan", "two"}}));

  // At 61 characters the name is one over the limit, and this time the answer is an error rather
  // than false.
  auto long_name = service->save_note_if_unchanged(kWorktree, std::string(61, 'n'), std::nullopt, "");
  ASSERT_FALSE(long_name);
  EXPECT_EQ(ipc(long_name.error()),
            (error::IpcError{error::IpcErrorKind::TeamRefused,
                             "a note name needs 1 to 60 characters and its text up to 20000"}));

  const auto m = add(agent("M"));
  ASSERT_TRUE(service->link_note(kWorktree, "plan", m.id));
  // Linking the same note and member again succeeds and leaves a single link.
  ASSERT_TRUE(service->link_note(kWorktree, "plan", m.id));
  snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->note_links.size(), 1u);
  auto unknown = service->delete_note(kWorktree, "Nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(ipc(unknown.error()),
            (error::IpcError{error::IpcErrorKind::TeamRefused, "no note named Nothing in this team"}));
  ASSERT_TRUE(service->delete_note(kWorktree, "PLAN"));
  snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->note_links.empty()) << "a note's links go with it";
}

}  // namespace
}  // namespace tarn::team
