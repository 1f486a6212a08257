#include "team/team_work.hpp"

#include <gtest/gtest.h>

#include "team/team_test_support.hpp"

namespace tarn::team {
namespace {

using testing_support::kWorktree;
using TeamWorkTest = testing_support::TeamStoreTest;
constexpr const char* kThread = "bot:bot-a:thread-1";
constexpr const char* kChannel = "bot:bot-a:ch-general";

std::vector<std::string> report_ids(const BotWorkRow& item) {
  std::vector<std::string> ids;
  for (const auto& r : item.reports) ids.push_back(r.id);
  return ids;
}

TEST_F(TeamWorkTest, ANewTaskUnderABotClosesTheOldOneIntoItsHistory) {
  const auto bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  const auto dep = add(agent("Dep", bot.id), std::string(kThread));
  const auto worker = add(agent("Worker", bot.id, {dep.id}), std::string(kThread));
  ASSERT_TRUE(service->start_worker(worker.id, HarnessId::Claude, "term-1", std::string("/work/task"),
                                    std::string(kThread)));
  ASSERT_TRUE(service->post_message({"old", worker.id, TeamMessageKind::Done, "first done", 5}));
  ASSERT_TRUE(service->keep_turn_changes("old", {5, 6, false, false, {}}));

  ASSERT_TRUE(service->reassign(worker.id, "  second task ", "tests pass", TaskState::Pending, std::string(kChannel)));
  ASSERT_TRUE(service->post_message({"new", worker.id, TeamMessageKind::NoReport, "on it", 7}));

  auto work = service->member_work("bot-a", std::nullopt);
  ASSERT_TRUE(work) << why(work);
  ASSERT_EQ(work->size(), 3u) << "two current items, newest member first, then the history";
  const BotWorkRow& current = (*work)[0];
  EXPECT_EQ(current.member_id, worker.id);
  EXPECT_NE(current.id, worker.id) << "a new task is a new work item";
  EXPECT_EQ(current.task, "second task");
  EXPECT_EQ(current.origin, std::optional<std::string>(kChannel));
  EXPECT_EQ(current.execution_worktree, kWorktree) << "a pending task runs in the team's worktree";
  EXPECT_EQ(current.depends_on, std::vector<std::string>{dep.id});
  EXPECT_TRUE(current.waits_on_unfinished);
  EXPECT_EQ(report_ids(current), std::vector<std::string>{"new"});
  EXPECT_TRUE(current.reports[0].own_session) << "written by the terminal the item runs in";

  const BotWorkRow& closed = (*work)[2];
  EXPECT_TRUE(closed.is_history);
  EXPECT_EQ(closed.id, worker.id) << "the first work item had the member's own id";
  EXPECT_EQ(closed.task, "do it");
  EXPECT_EQ(closed.task_state, TaskState::Running);
  EXPECT_EQ(closed.execution_worktree, "/work/task");
  EXPECT_EQ(closed.origin, std::optional<std::string>(kThread));
  ASSERT_EQ(report_ids(closed), std::vector<std::string>{"old"}) << "later reports stay with the new item";
  EXPECT_TRUE(closed.reports[0].has_changes);
  EXPECT_EQ(closed.session_id, std::nullopt);

  auto from_thread = service->member_work("bot-a", std::string(kThread));
  ASSERT_TRUE(from_thread);
  ASSERT_EQ(from_thread->size(), 2u) << "only what that thread handed out";
  EXPECT_EQ((*from_thread)[0].member_id, dep.id);
  EXPECT_TRUE((*from_thread)[1].is_history);

  // Under an agent orchestrator nothing is kept.
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto plain = add(agent("Plain", lead.id));
  ASSERT_TRUE(service->reassign(plain.id, "other", "", TaskState::Pending, std::nullopt));
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM team_work_history WHERE member_id = '" + plain.id + "'"), 0);

  // Moving to another orchestrator closes the work too, and the new item reports nowhere yet.
  ASSERT_TRUE(service->set_parent(dep.id, lead.id));
  EXPECT_EQ(scalar<std::string>("SELECT task_state || ' ' || origin FROM team_work_history WHERE member_id = '" +
                                dep.id + "'"),
            std::string("pending ") + kThread);
  EXPECT_EQ(ok(service->notify_session_of(dep.id)), std::nullopt);
  ASSERT_TRUE(service->set_parent(dep.id, lead.id));
  EXPECT_EQ(scalar<std::int64_t>("SELECT count(*) FROM team_work_history WHERE member_id = '" + dep.id + "'"), 1)
      << "the same orchestrator again is no move";
}

TEST_F(TeamWorkTest, ARemovedWorkerLeavesCopiesOfItsNewestReports) {
  const auto bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  const auto worker = add(agent("Worker", bot.id), std::string(kThread));
  ASSERT_TRUE(service->start_worker(worker.id, HarnessId::Codex, "term-1", std::nullopt, std::string(kThread)));
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(service->post_message({"r" + std::to_string(i), worker.id, TeamMessageKind::NoReport,
                                       std::string(2000, 'x'), 100 + (i % 3)}));
  }
  ASSERT_TRUE(service->keep_turn_changes("r6", {1, 2, false, false, {}}));
  ASSERT_TRUE(service->remove_member(worker.id));

  auto work = service->member_work("bot-a", std::nullopt);
  ASSERT_TRUE(work) << why(work);
  ASSERT_EQ(work->size(), 1u);
  const BotWorkRow& closed = work->front();
  EXPECT_TRUE(closed.is_history);
  EXPECT_EQ(closed.member_id, worker.id);
  // Newest first: time, then the later row.
  EXPECT_EQ(report_ids(closed), (std::vector<std::string>{"r5", "r2", "r4", "r1", "r6"}));
  EXPECT_FALSE(closed.reports[4].has_changes) << "copies carry no changes";
  EXPECT_EQ(closed.reports[0].body, std::string(800, 'x') + "\u2026");
  EXPECT_EQ(scalar<std::int64_t>("SELECT max(length(body)) FROM team_work_archived_reports"), 1600);

  ASSERT_TRUE(service->remove_member(bot.id));
  EXPECT_EQ(scalar<std::int64_t>("SELECT (SELECT count(*) FROM team_work_history) + "
                                 "(SELECT count(*) FROM team_work_archived_reports)"),
            0)
      << "the history goes with the bot";
}

TEST_F(TeamWorkTest, WorkFromAnotherBotsConversationShowsNoOriginAndNoReports) {
  const auto bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  const auto stray = add(agent("Stray", bot.id), std::string("bot:bot-b:thread-9"));
  ASSERT_TRUE(service->post_message({"s1", stray.id, TeamMessageKind::Done, "done", 1}));
  const auto none = add(agent("Unsent", bot.id));
  ASSERT_TRUE(service->set_task(none.id, "", ""));

  auto work = service->member_work("bot-a", std::nullopt);
  ASSERT_TRUE(work) << why(work);
  ASSERT_EQ(work->size(), 1u) << "a member without a task has no work item";
  EXPECT_EQ(work->front().origin, std::nullopt);
  EXPECT_TRUE(work->front().reports.empty());
  EXPECT_TRUE(service->member_work("bot-b", std::nullopt)->empty()) << "a bot with no members has no work";
}

TEST_F(TeamWorkTest, ReportBodiesAreCleanedAndCut) {
  struct Case {
    std::string body, shown;
  };
  const std::vector<Case> cases = {
      {std::string(1000, 'a'), std::string(800, 'a') + "\u2026"},
      {std::string(800, 'a') + "\x01\x7f\r", std::string(800, 'a')},
      {"line\r\none\ttab", "line\none\ttab"},
      {"c1\xc2\x85 and \xc3\xa9", "c1 and \xc3\xa9"},
      {std::string(799, 'a') + "\xe2\x82\xac\xe2\x82\xac", std::string(799, 'a') + "\xe2\x82\xac\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(team_store::clean_report_body(c.body), c.shown) << c.body.substr(0, 20);
}

TEST_F(TeamWorkTest, OnlyReportsOfTheCurrentTerminalAreCurrent) {
  const auto lead = add(agent("Lead", {}, {}, {}, true));
  const auto worker = add(agent("Worker", lead.id), std::string(kThread));
  ASSERT_TRUE(service->start_worker(worker.id, HarnessId::Codex, "term-1", std::nullopt, std::string(kThread)));
  ASSERT_TRUE(service->post_message({"before", worker.id, TeamMessageKind::NoReport, "x", 1}));
  ASSERT_TRUE(service->start_worker(worker.id, HarnessId::Codex, "term-2", std::nullopt, std::string(kThread)));
  ASSERT_TRUE(service->post_message({"after", worker.id, TeamMessageKind::NeedsYou, "x", 2}));
  EXPECT_EQ(service->message_in_current_work("before"), false);
  EXPECT_EQ(service->message_in_current_work("after"), true);
  EXPECT_EQ(service->message_in_current_work("unknown"), false);

  // Messages kept before work items existed belong to a member that has none.
  sql("UPDATE team_members SET work_item_id = NULL WHERE id = '" + worker.id + "'");
  sql("UPDATE team_messages SET work_item_id = NULL WHERE id = 'before'");
  EXPECT_EQ(service->message_in_current_work("before"), true);
}

TEST_F(TeamWorkTest, AThreadsWorkersAreThoseItStartedWithTheirNewestReport) {
  const auto bot = add(NewBotMember{"bot-a", "Helper", kWorktree});
  const auto pending = add(agent("Pending", bot.id), std::string(kThread));
  const auto running = add(agent("Running", bot.id), std::string(kThread));
  const auto elsewhere = add(agent("Elsewhere", bot.id), std::string(kChannel));
  for (const auto* m : {&pending, &running, &elsewhere}) {
    ASSERT_TRUE(service->start_worker(m->id, HarnessId::Codex, "t-" + m->role, std::nullopt, m == &elsewhere
                                                                                                ? std::string(kChannel)
                                                                                                : std::string(kThread)));
  }
  sql("UPDATE team_members SET task_state = 'pending' WHERE id = '" + pending.id + "'");
  ASSERT_TRUE(service->post_message({"n1", running.id, TeamMessageKind::NoReport, "x", 5}));
  ASSERT_TRUE(service->send_between("q", TeamMessageKind::Question, running.id, bot.id, "why", 9));
  ASSERT_TRUE(service->post_message({"n2", running.id, TeamMessageKind::NeedsYou, "x", 6}));

  auto workers = service->thread_workers(kThread);
  ASSERT_TRUE(workers) << why(workers);
  ASSERT_EQ(workers->size(), 1u) << "a pending task and another thread's workers are left out";
  EXPECT_EQ(workers->front().member.id, running.id);
  EXPECT_EQ(workers->front().last_report, TeamMessageKind::NeedsYou) << "questions are no reports";
}

TEST_F(TeamWorkTest, MembersOfBotsThatNoLongerExistGoWithEverythingBelowThem) {
  const auto kept = add(NewBotMember{"bot-a", "Kept", kWorktree});
  const auto gone = add(NewBotMember{"bot-b", "Gone", kWorktree});
  const auto gone_elsewhere = add(NewBotMember{"bot-b", "Gone", "/other/tree"});
  const auto lead = add(agent("Lead", gone.id, {}, {}, true));
  add(agent("Deep", lead.id));
  const auto stays = add(agent("Stays", kept.id));
  (void)gone_elsewhere;

  auto none = service->remove_members_of_missing_bots();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  bot_b_exists = false;
  auto removed = service->remove_members_of_missing_bots();
  ASSERT_TRUE(removed) << why(removed);
  EXPECT_EQ(*removed, 4u);
  auto left = service->snapshot();
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].id, kept.id);
  EXPECT_EQ((*left)[1].id, stays.id);
}

}  // namespace
}  // namespace tarn::team
