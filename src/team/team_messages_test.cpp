/*
 * Exercises the team store through its service: reports, questions and answers, queries, turn
 * changes and notify sessions. The tests add their members first, because what they then store is
 * filed under member ids, and read it back through the service or with raw SQL. Reading unread
 * reports or messages also marks them as read, so the order of the expectations matters: the same
 * call made twice gives two different answers. Removing a member takes its stored rows with it,
 * which is why removals stand at the end of a test.
 */
#include <gtest/gtest.h>

#include "team/team_test_support.hpp"

namespace tarn::team {
namespace {

using testing_support::kWorktree;
using TeamMessagesTest = testing_support::TeamStoreTest;
using tarn_core::changes::TurnChangeKind;
using tarn_core::changes::TurnChanges;
// Passed both when the worker is added and when it is started; its unread reports are then looked
// up under this text.
constexpr const char* kThread = "bot:bot-a:thread-1";

// A failed result gives an empty list, just like one without messages, so a test that must tell
// the two apart asserts on the result first.
std::vector<std::string> ids_of(const TeamResult<std::vector<TeamMessage>>& messages) {
  std::vector<std::string> ids;
  if (messages) {
    for (const auto& m : *messages) ids.push_back(m.id);
  }
  return ids;
}

TEST_F(TeamMessagesTest, ReportsCarryTheirWorkItemAndAreHandedOverOnce) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto worker = add(agent("Worker", lead.id), std::string(kThread));
  // The worker has to be started before it reports: m2 below is stored with term-1 as its session
  // and this thread as its origin.
  ASSERT_TRUE(service->start_worker(worker.id, HarnessId::Codex, "term-1", std::nullopt, std::string(kThread)));

  ASSERT_TRUE(service->post_message({"m1", worker.id, TeamMessageKind::NoReport, "turn ended", 10}));
  // The message leaves its member id empty; the id passed as the first argument decides whom it is
  // filed under, and the task state moves in the same call.
  ASSERT_TRUE(service->store_report(worker.id, TaskState::Done, {"m2", "", TeamMessageKind::Done, "all done", 11}));
  EXPECT_EQ(member(worker.id).task_state, TaskState::Done);
  // The comparison is joined into the text as 1 or 0, so the trailing 1 means that the work item
  // id equals the worker's own id.
  EXPECT_EQ(scalar<std::string>("SELECT report_origin || ' ' || report_session || ' ' || "
                                "(work_item_id = '" + worker.id + "') FROM team_messages WHERE id = 'm2'"),
            std::string(kThread) + " term-1 1")
      << "a member with no work item yet reports under its own id";

  EXPECT_EQ(ids_of(service->unread_reports_for(kThread)), (std::vector<std::string>{"m1", "m2"}));
  EXPECT_TRUE(ids_of(service->unread_reports_for(kThread)).empty()) << "each report is handed over once";
  // Only the named report becomes unread again; m1 stays taken, so the next read gives m2 alone.
  ASSERT_TRUE(service->mark_unread({"m2"}));
  EXPECT_EQ(ids_of(service->unread_reports_for(kThread)), (std::vector<std::string>{"m2"}));
  EXPECT_TRUE(ids_of(service->unread_reports_for("bot:bot-a:other")).empty());

  // A report for a member that has gone is a failure, and nothing of it stays.
  ASSERT_TRUE(service->remove_member(worker.id));
  // Comparing the whole store before and after shows a half-done write as well, such as a changed
  // task state without its message.
  const std::string before = dump();
  auto lost = service->store_report(worker.id, TaskState::Failed, {"m3", "", TeamMessageKind::Failed, "x", 12});
  ASSERT_FALSE(lost);
  EXPECT_EQ(ipc(lost.error()).kind, error::IpcErrorKind::Storage);
  EXPECT_NE(team_error_message(lost.error()).find("team member " + worker.id + " no longer exists"), std::string::npos)
      << team_error_message(lost.error());
  EXPECT_EQ(dump(), before);
}

TEST_F(TeamMessagesTest, QuestionsAndAnswersSitWithTheAskerAndOnlyItsOrchestratorTakesThem) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto a = add(agent("A", lead.id));
  const auto b = add(agent("B", lead.id));
  // Far is in another worktree, which the last refused case below needs.
  const auto far = add(agent("Far", {}, {}, {}, false, "/other/tree"));
  // Two spaces on each side make 8004 characters; the text passes because the limit of 8000 is
  // counted without them.
  const std::string long_body = "  " + std::string(8000, 'q') + "  ";
  ASSERT_TRUE(service->send_between("q1", TeamMessageKind::Question, a.id, b.id, long_body, 5)) << "8000 and spaces";
  // B sends this one, but it is filed under A, who asked, so both messages are found under A and
  // none under B.
  ASSERT_TRUE(service->send_between("a1", TeamMessageKind::Answer, b.id, a.id, "yes", 5));

  auto of_a = service->member_messages(a.id);
  ASSERT_TRUE(of_a);
  ASSERT_EQ(ids_of(of_a), (std::vector<std::string>{"q1", "a1"}));
  EXPECT_EQ((*of_a)[0].body, long_body) << "stored as given, not trimmed";
  EXPECT_TRUE(ids_of(service->member_messages(b.id)).empty());
  auto snapshot = service->full_snapshot();
  ASSERT_TRUE(snapshot);
  // Members come in the order they were added, so index 1 is A. Both messages carry the time 5.
  EXPECT_EQ(snapshot->members[1].last_message->id, "a1") << "of two at one second, the later row is the newest";

  struct Case {
    TeamMessageKind kind;
    std::string from, to, body;
    std::string message;
  };
  // Each case breaks one rule and the whole error text is compared. The blank body counts as 0
  // characters once trimmed, and 8001 is one over the limit.
  const std::vector<Case> refused = {
      {TeamMessageKind::Done, a.id, b.id, "x", "only a question or an answer goes between two members"},
      {TeamMessageKind::Question, a.id, b.id, " \t ", "a question or an answer needs a text of 1 to 8000 characters"},
      {TeamMessageKind::Question, a.id, b.id, std::string(8001, 'q'),
       "a question or an answer needs a text of 1 to 8000 characters"},
      {TeamMessageKind::Question, "ghost", b.id, "x", "no member with id ghost"},
      {TeamMessageKind::Answer, a.id, "nobody", "x", "no member with id nobody"},
      {TeamMessageKind::Question, a.id, a.id, "x", "a member cannot be its own orchestrator or pair with itself"},
      {TeamMessageKind::Question, a.id, far.id, "x",
       "members of different worktrees cannot be linked or answer to each other"},
  };
  for (const auto& c : refused) {
    auto sent = service->send_between("r", c.kind, c.from, c.to, c.body, 6);
    ASSERT_FALSE(sent) << c.message;
    EXPECT_EQ(team_error_message(sent.error()), c.message);
  }

  EXPECT_TRUE(ids_of(service->unread_reports_for("anything")).empty()) << "questions are no reports";
  EXPECT_TRUE(ids_of(service->unread_messages_under({})).empty());
  // Messages are taken by orchestrator id: Lead gets those filed under A, while Far has nobody
  // under it and adds nothing.
  EXPECT_EQ(ids_of(service->unread_messages_under({far.id, lead.id})), (std::vector<std::string>{"q1", "a1"}));
  EXPECT_TRUE(ids_of(service->unread_messages_under({lead.id})).empty()) << "taken messages are read";
}

TEST_F(TeamMessagesTest, QueriesLeaveWaitingOnceAndListOldestFirst) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto worker = add(agent("Worker", lead.id));
  const auto query = [&](std::string id, std::int64_t at) {
    return TeamQuery{std::move(id), kWorktree, lead.id, worker.id, QueryState::Waiting, "why?", std::nullopt,
                     false, at, std::nullopt};
  };
  // The query at 20 goes in before the two at 10, so the expected order tie-1, tie-2, late cannot
  // come from insertion order alone.
  ASSERT_TRUE(service->insert_query(query("late", 20)));
  ASSERT_TRUE(service->insert_query(query("tie-1", 10)));
  ASSERT_TRUE(service->insert_query(query("tie-2", 10)));

  // The returned flag says whether this call moved the query out of waiting. A query already
  // answered and an unknown id both give false, not an error.
  EXPECT_EQ(service->answer_query("tie-1", "because", 30), true);
  EXPECT_EQ(service->answer_query("tie-1", "again", 31), false);
  EXPECT_EQ(service->end_query_without_answer("tie-1"), false) << "an answered query stays answered";
  EXPECT_EQ(service->end_query_without_answer("tie-2"), true);
  EXPECT_EQ(service->answer_query("nope", "x", 1), false);
  // This sets a flag and leaves the state alone, so the query still counts as waiting below.
  ASSERT_TRUE(service->mark_report_asked("late"));

  auto all = service->worktree_queries(kWorktree);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0], (TeamQuery{"tie-1", kWorktree, lead.id, worker.id, QueryState::Answered,
                                  "why?", std::string("because"), false, 10, 30}));
  EXPECT_EQ((*all)[1].state, QueryState::EndedWithoutAnswer);
  EXPECT_EQ((*all)[2].id, "late");
  EXPECT_TRUE((*all)[2].report_asked);
  auto waiting = service->waiting_queries_for(worker.id);
  ASSERT_TRUE(waiting);
  ASSERT_EQ(waiting->size(), 1u);
  EXPECT_EQ(waiting->front().id, "late");
  // The arrow goes through the result and value() through the optional inside it; an unknown id is
  // a successful result holding none.
  EXPECT_EQ(service->query_by_id("tie-2")->value().state, QueryState::EndedWithoutAnswer);
  EXPECT_EQ(ok(service->query_by_id("nope")), std::optional<TeamQuery>());

  // Its members' questions go with a removed member.
  ASSERT_TRUE(service->remove_member(worker.id));
  EXPECT_TRUE(service->worktree_queries(kWorktree)->empty());
}

TEST_F(TeamMessagesTest, TurnChangesAreKeptByReportAndGoWithIt) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto worker = add(agent("Worker", lead.id));
  ASSERT_TRUE(service->post_message({"r1", worker.id, TeamMessageKind::Done, "done", 1}));
  TurnChanges first{1, 2, false, false, {{"a.txt", std::nullopt, TurnChangeKind::Added}}};
  TurnChanges second{1, 3, true, false, {{"b.txt", std::string("a.txt"), TurnChangeKind::Modified}}};
  ASSERT_TRUE(service->keep_turn_changes("r1", first));
  ASSERT_TRUE(service->keep_turn_changes("r1", second));
  EXPECT_EQ(ok(service->turn_changes_of("r1")), std::optional<TurnChanges>(second)) << "the second text replaces the first";
  EXPECT_EQ(ok(service->turn_changes_of("unknown")), std::optional<TurnChanges>());

  // Written past the service: this is valid JSON, but it does not read as TurnChanges.
  sql("UPDATE team_turn_changes SET changes = '{\"files\": 3}' WHERE message_id = 'r1'");
  auto unreadable = service->turn_changes_of("r1");
  ASSERT_TRUE(unreadable) << "a text that does not read is no error";
  EXPECT_EQ(*unreadable, std::nullopt);

  // The summary hangs on message r1 and the message on the worker, so removing the worker clears
  // both.
  ASSERT_TRUE(service->remove_member(worker.id));
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM team_turn_changes"), 0);
}

TEST_F(TeamMessagesTest, NotifySessionOfAMemberAndOfNoMember) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto worker = add(agent("Worker", lead.id), std::string(kThread));
  EXPECT_EQ(ok(service->notify_session_of(worker.id)), std::optional<std::string>(kThread));
  // A known member without a notify session gives a successful none, whereas the unknown id below
  // is an error.
  EXPECT_EQ(ok(service->notify_session_of(lead.id)), std::optional<std::string>());
  auto unknown = service->notify_session_of("ghost");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(team_error_message(unknown.error()), "no member with id ghost");
}

}  // namespace
}  // namespace tarn::team
