/*
 * Checks that a worker's report reaches its bot as a wake note, and what becomes of the report
 * afterwards. The fixture builds a bot with a thread, a project and a worker, so the first test
 * can run the whole path from wake to prompt. The second calls the hook itself to choose the
 * turn's outcome, and the last replaces the report source with a stub.
 */
#include "bots/commands/bot_report_notes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/chat/chat_test_support.hpp"
#include "bots/chat/wake_delivery.hpp"
#include "bots/commands/bot_access_setup.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_chat_commands_test_support.hpp"
#include "bots/commands/bot_orchestration_seam.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/store/project_team.hpp"
#include "core/test_repos.hpp"
#include "support/wait_for.hpp"
#include "workspace/project_commands.hpp"

namespace tarn::bots {
namespace {

// A bot in a project's Team with a worker under it, woken as the orchestration wakes it.
class BotReportNotesTest : public testing_support::BotChatCommandsTest {
 protected:
  // The order matters: the grant puts the bot into the project's team, and only then does
  // bot_members have a first entry to serve as the worker's parent.
  void SetUp() override {
    BotChatCommandsTest::SetUp();
    const auto folder = test_repos::make_repo(test_support::make_temp_dir("shop") / "shop");
    auto repo = workspace::workspace_commands::add_project(*app.state.try_get<workspace::WorkspaceService>(),
                                                           folder.string(), std::nullopt);
    ASSERT_TRUE(repo);
    bot = create("Ana");
    ASSERT_TRUE(grant_project_with_team(root->path, bot, Grant{repo->id, "shop"}, repo->path, *team));
    setup_bot_access(app.handle);
    setup_bot_orchestration_seam(app.handle);
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
    // A session is "bot:", the bot's id, a colon and the thread's id. The worker is added under
    // it, which is how its reports are later found for this thread.
    session = "bot:" + bot + ":" + thread;
    team::NewAgentMember member;
    member.role = "Writer";
    member.task = "Write the notes";
    member.worktree = repo->path;
    member.parent_id = team->bot_members(bot).value().front().id;
    auto added = team->add_members({member}, session);
    ASSERT_TRUE(added);
    worker = added->front().id;
  }

  std::string bot, thread, session, worker;
};

TEST_F(BotReportNotesTest, AWorkersReportWakesItsBotOnceWithTheReportAsTheNote) {
  ASSERT_TRUE(team->post_message({"m1", worker, team::TeamMessageKind::Done, "wrote the notes", 1}));
  app.state.try_get<orchestration::BotSeam>()->wake(session);

  // The turn may finish after wake returns, so the test polls for it.
  ASSERT_TRUE(test_support::wait_for([&] { return engine->finished() == 1; })) << "no wake-up turn ran";
  const auto prompts = engine->prompts();
  EXPECT_NE(prompts.front().find("[Tarn] Relatório do worker " + worker + " (papel Writer, concluído)"),
            std::string::npos)
      << prompts.front();
  EXPECT_NE(prompts.front().find("wrote the notes"), std::string::npos) << prompts.front();
  // Handed over: the report is read, and a second wake finds nothing to say.
  EXPECT_TRUE(team->unread_reports_for(session).value().empty());
  // A wake without text makes the delivery ask the hook again. With m1 already read there is no
  // note, so the engine's count stays at 1 and the wake is used up.
  chat->add_wake(bot, thread, std::nullopt);
  deliver_wake_notes(*chat, bot, thread);
  EXPECT_EQ(engine->finished(), 1u);
  EXPECT_TRUE(chat->take_wakes(bot, thread).empty());
}

TEST_F(BotReportNotesTest, AReportWhoseTurnIsNotDeliveredIsUnreadAgain) {
  ASSERT_TRUE(team->post_message({"m1", worker, team::TeamMessageKind::Failed, "tests fail", 1}));
  // Calling the hook directly lets the test report a failed delivery without running a turn.
  auto hook = report_notes_hook(app.state.try_get<orchestration::OrchestrationService>());
  auto note = hook.resolve_note(session);
  ASSERT_TRUE(note);
  EXPECT_NE(note->second.find("tests fail"), std::string::npos) << note->second;
  EXPECT_TRUE(team->unread_reports_for(session).value().empty()) << "taken for the note";
  // The first half of the note is the key of the taken batch, here "m1".
  hook.note_not_delivered(note->first);
  const auto again = team->unread_reports_for(session);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->size(), 1u);
  EXPECT_EQ(again->front().id, "m1");
  // At this point m1 is unread again, so an empty answer shows that reports are looked up by
  // session.
  EXPECT_FALSE(hook.resolve_note("bot:" + bot + ":other")) << "another thread has no reports";
}

// A report source may answer with an empty list: that is no note, never a read past its end.
TEST(BotReportNotes, AnEmptyListOfReportsGivesNoNote) {
  // The optional is set and has a text, but the message list is empty, so only the hook's check on
  // messages can stop it.
  struct EmptyReports final : orchestration::ReportSource {
    std::optional<orchestration::TakenReports> take_reports(const std::string&) override {
      return orchestration::TakenReports{{}, "no reports"};
    }
    void reports_delivered(const std::vector<team::TeamMessage>&) override {}
    void reports_not_delivered(const std::vector<team::TeamMessage>&) override {}
  };
  auto hook = report_notes_hook(std::make_shared<EmptyReports>());
  EXPECT_FALSE(hook.resolve_note("bot:ana:t1"));
}

}  // namespace
}  // namespace tarn::bots
