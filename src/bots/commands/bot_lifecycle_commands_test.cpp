/*
 * Calls the bot commands by name with JSON arguments and checks the answers, the error kinds, the
 * files on disk and the events sent. BotDeleteTest adds the chat, command registry and channel
 * service that deletion works with. Its two engines can hold a turn open, so a test can try a
 * deletion in the middle of an answer and then release the turn. Commands run in real terminals,
 * which lets a test ask the system whether a process group is gone.
 */
#include "bots/commands/bot_lifecycle_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/channel_chat.hpp"
#include "bots/chat/channel_test_support.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/delete_impact.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/processes/bot_processes.hpp"
#include "bots/processes/terminal_command_host.hpp"
#include "bots/store/channel.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using error::IpcErrorKind;
using testing_support::BotCommandsTest;
namespace json = tarn_core::json;

// Deletion with the turn machine and the running-command registry it stops,
// the commands in real terminals.
class BotDeleteTest : public BotCommandsTest {
 protected:
  void SetUp() override {
    // Runs first because the lines below use the app and root that the base fixture provides.
    BotCommandsTest::SetUp();
    chat = setup_bot_chat(app.handle, engine, std::make_shared<testing_support::PlainPrompt>());
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null chat.
    ASSERT_NE(chat, nullptr);
    // The sealer is a binary from the build tree, so the app has to be built before these tests
    // can start commands. The private folder is the parent of the bots root, which also covers the
    // channels folder created beside it below.
    processes = std::make_shared<BotProcesses>(
        root->path, std::make_shared<TerminalCommandHost>(terminals),
        [](const std::string&, const std::string&) -> std::expected<void, std::string> { return {}; },
        PrivateFolders{.folders = {root->path.parent_path()},
                       .isolation = {.sealer = test_support::binary_dir() / "apps/tarn-ide/tarn-ide"}},
        std::chrono::milliseconds(20));
    app.state.manage(processes);
    channels = std::make_shared<ChannelChatService>(root->path, root->path.parent_path() / "channels", channel_engine);
    app.state.manage(channels);
  }
  // Gives 0 when the session is gone or has no pid. Callers must check for that before negating
  // the value: kill with 0 addresses the test's own process group.
  pid_t group_of(const std::string& session) {
    auto live = terminals->live_session(session);
    return live ? static_cast<pid_t>((*live)->pid().value_or(0)) : 0;
  }

  std::shared_ptr<terminal::TerminalManager> terminals = terminal::testing_support::make_manager(
      app, std::make_shared<terminal::OutputChannels>(), std::nullopt, nullptr);
  // Made here rather than in SetUp so the test keeps a handle to the same engine the chat uses and
  // can hold its turns.
  std::shared_ptr<testing_support::StreamingEngine> engine = std::make_shared<testing_support::StreamingEngine>();
  std::shared_ptr<BotChat> chat;
  std::shared_ptr<BotProcesses> processes;
  // Separate from engine, so holding a channel turn does not hold a thread turn.
  std::shared_ptr<testing_support::ChannelEngine> channel_engine = std::make_shared<testing_support::ChannelEngine>();
  std::shared_ptr<ChannelChatService> channels;
};

// The whole sentence has to match. The last row contains the busy sentence behind a prefix and
// still gets InvalidBot.
TEST(BotCommandError, OnlyTheBusyAndTurnSentencesHaveKindsOfTheirOwn) {
  const struct {
    const char* text;
    IpcErrorKind kind;
  } cases[] = {
      {"the bot is answering: change it once its reply is written", IpcErrorKind::BotBusy},
      {"that message was not interrupted, so there is nothing to retry", IpcErrorKind::TurnNotInterrupted},
      {"the answer to that message was interrupted: retry it on purpose", IpcErrorKind::TurnInterrupted},
      {"that message is not waiting in the queue: it started, was answered, or was cancelled",
       IpcErrorKind::TurnNotQueued},
      {"the channel is answering: wait until its reply is written", IpcErrorKind::InvalidBot},
      {"there is no bot with that id", IpcErrorKind::InvalidBot},
      {"could not read or write the bot's folder: the bot is answering: change it once its reply is written",
       IpcErrorKind::InvalidBot},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_ipc_error(BotError{c.text}), (error::IpcError{c.kind, c.text})) << c.text;
  }
}

TEST_F(BotCommandsTest, CreateListRenameAndReinstruct) {
  // A missing bots folder reads as an empty list, not as an error.
  EXPECT_TRUE(ok<std::vector<BotSummary>>("bots_list", "{}").empty()) << "no bots folder yet";

  EXPECT_EQ(create("Ana"), "ana");
  // The name is trimmed before the id is made, so this is a second "Ana": ana is taken and it gets
  // ana-2, the next one ana-3.
  EXPECT_EQ(create("  Ana  "), "ana-2");
  EXPECT_EQ(create("Ana"), "ana-3");
  EXPECT_EQ(create("alpha"), "alpha");
  EXPECT_EQ(create("Zulu"), "zulu");

  std::vector<std::string> listed;
  for (const auto& bot : ok<std::vector<BotSummary>>("bots_list", "{}")) listed.push_back(bot.id);
  // Uppercase sorts before lowercase in bytes ('Z' is 90, 'a' is 97), so Zulu comes before alpha.
  // The three bots named Ana tie and fall back to their ids.
  EXPECT_EQ(listed, (std::vector<std::string>{"ana", "ana-2", "ana-3", "zulu", "alpha"}))
      << "by name bytewise, then id";

  auto renamed = ok<BotDetail>("bots_update_profile",
                               R"({"id":"ana-2","profile":{"name":" Bea ","title":"  The second  "}})");
  EXPECT_EQ(renamed.id, "ana-2");
  EXPECT_EQ(renamed.name, "Bea");
  EXPECT_EQ(renamed.title, "The second");
  EXPECT_EQ(renamed.folder, (root->path / "ana-2").string());
  // This profile has no title, and the one set just above is cleared rather than kept.
  EXPECT_EQ(ok<BotDetail>("bots_update_profile", R"({"id":"ana-2","profile":{"name":"Bea"}})").title, std::nullopt);

  auto instructed =
      ok<BotDetail>("bots_update_instructions", R"({"id":"ana","instructions":"  Answer in rhymes.\n"})");
  EXPECT_EQ(instructed.instructions, "Answer in rhymes.");
  EXPECT_EQ(test_support::read_file(root->path / "ana" / "INSTRUCTIONS.md"), "Answer in rhymes.");
  // A fresh read must equal the update's answer in every compared member, which shows the answer
  // matches what was stored.
  EXPECT_EQ(ok<BotDetail>("bots_get", R"({"id":"ana"})"), instructed);

  // The answers write every optional member, null when absent.
  auto reply = call("bots_get", R"({"id":"zulu"})");
  // Searched in the raw JSON because a parsed answer could hide the difference between a null
  // member and one left out.
  EXPECT_NE(reply.json.find(R"("title":null)"), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find(R"("team":null)"), std::string::npos) << reply.json;
  // Creating, renaming and instructing bots leave the Teams alone, so no Team event may appear.
  EXPECT_EQ(events_named("team-changed"), 0u);
}

TEST_F(BotDeleteTest, RefusalsCarryTheStoreSentenceAndChangeNothing) {
  ASSERT_EQ(create("Ana"), "ana");
  // The bots_create rows each spoil one field and keep the others valid, so the message shows
  // which check refused. "Claude" fails because provider names are case-sensitive. "../ana" is
  // refused like an unknown id. The profile row has both an unknown id and an empty name, and the
  // name is reported.
  const struct {
    const char* command;
    const char* args;
    const char* message;
  } cases[] = {
      {"bots_create", R"({"bot":{"name":"!!!","color":"sky","provider":"claude","instructions":"x"}})",
       "the bot name needs 1 to 40 characters, with letters or digits"},
      {"bots_create", R"({"bot":{"name":"Ana","color":"pink","provider":"claude","instructions":"x"}})",
       "that colour is not one Tarn offers"},
      {"bots_create", R"({"bot":{"name":"Ana","color":"sky","provider":"Claude","instructions":"x"}})",
       "that provider is not one Tarn knows"},
      {"bots_create", R"({"bot":{"name":"Ana","color":"sky","provider":"claude","instructions":"  "}})",
       "the instructions need 1 to 8000 characters"},
      {"bots_get", R"({"id":"nobody"})", "there is no bot with that id"},
      {"bots_get", R"({"id":"../ana"})", "there is no bot with that id"},
      {"bots_update_profile", R"({"id":"nobody","profile":{"name":""}})",
       "the bot name needs 1 to 40 characters, with letters or digits"},
      {"bots_update_instructions", R"({"id":"nobody","instructions":"Hi"})", "there is no bot with that id"},
      {"bots_delete", R"({"id":"nobody"})", "there is no bot with that id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.command, c.args), (error::IpcError{IpcErrorKind::InvalidBot, c.message})) << c.args;
  }
  // Still just the first Ana: none of the refused creations left a bot behind, and the refused
  // deletion took none.
  EXPECT_EQ(ok<std::vector<BotSummary>>("bots_list", "{}").size(), 1u);

  // An argument that does not read is the dispatcher's plain text, before any work.
  auto missing = call("bots_create", R"({"bot":{"name":"Ana"}})");
  EXPECT_FALSE(missing.ok);
  // The error is a bare JSON string here, while the refusals above are IpcError values with a
  // kind.
  EXPECT_TRUE(json::from_json<std::string>(missing.json)) << missing.json;
  // ana-2 is the id a second Ana would have received.
  EXPECT_FALSE(fs::exists(root->path / "ana-2"));
}

TEST_F(BotDeleteTest, DeleteShowsItsImpactFirstThenTakesTheBotAndItsTeam) {
  ASSERT_EQ(create("Ana"), "ana");
  ASSERT_EQ(create("Ben"), "ben");
  auto lead = team->add_member(team::NewBotMember{"ana", "Ana", "/work/tree"});
  ASSERT_TRUE(lead) << team::team_error_message(lead.error());
  std::vector<std::string> helpers;
  for (const char* role : {"Writer", "Checker"}) {
    // No bot_id is set on the helpers. They belong to Ana only through parent_id, so impact and
    // deletion must both follow that link.
    team::NewAgentMember helper;
    helper.role = role;
    helper.parent_id = lead->id;
    helper.worktree = "/work/tree";
    // The Checker runs in a terminal the person opened, not one a worker start gave it.
    if (std::string_view(role) == "Checker") helper.session_id = host->open_terminal("checker-terminal");
    auto added = team->add_member(helper);
    ASSERT_TRUE(added) << team::team_error_message(added.error());
    helpers.push_back(added->id);
  }
  // The Writer's terminal goes through start_worker, which is what sets it apart from the
  // Checker's when the bot is deleted.
  host->open_terminal("writer-terminal");
  ASSERT_TRUE(team->start_worker(helpers[0], tarn_core::agents::HarnessId::Claude, "writer-terminal", std::nullopt, std::nullopt));

  auto impact = ok<DeleteImpact>("bots_delete_impact", R"({"id":"ana"})");
  // The number counts helpers: two members name Ana as their parent, none name Writer or Checker.
  EXPECT_EQ(impact.members, (std::vector<ImpactMember>{{"Ana", 2}, {"Writer", 0}, {"Checker", 0}}));
  // Only the Writer counts. The Checker's terminal is open too, but no worker was started in it.
  EXPECT_EQ(impact.running_workers, 1u);
  EXPECT_TRUE(fs::exists(root->path / "ana" / "bot.json")) << "the impact changes nothing";
  EXPECT_EQ(ok<DeleteImpact>("bots_delete_impact", R"({"id":"nobody"})"), DeleteImpact{});

  auto deleted = call("bots_delete", R"({"id":"ana"})");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  // A command that returns nothing answers with JSON null.
  EXPECT_EQ(deleted.json, "null");
  EXPECT_FALSE(fs::exists(root->path / "ana"));
  EXPECT_TRUE(team->snapshot()->empty());
  EXPECT_FALSE(host->terminal_alive("writer-terminal")) << "the bot's running worker is closed";
  EXPECT_TRUE(host->terminal_alive("checker-terminal")) << "the person's own terminal stays";
  // Three members went, yet one event was sent.
  EXPECT_EQ(events_named("team-changed"), 1u);

  // A bot in no Team goes without a Team event.
  ASSERT_TRUE(call("bots_delete", R"({"id":"ben"})").ok);
  // The count runs over the whole test, so an unchanged 1 means Ben's deletion added none.
  EXPECT_EQ(events_named("team-changed"), 1u);
  EXPECT_TRUE(ok<std::vector<BotSummary>>("bots_list", "{}").empty());
}

TEST_F(BotDeleteTest, DeletingALinkedBotFolderLeavesItsTargetAlone) {
  const fs::path elsewhere = test_support::make_temp_dir("elsewhere");
  // The target holds a bot.json of its own, and keep.txt stands for content that must survive.
  test_support::write_file(elsewhere / "bot.json", "{}");
  test_support::write_file(elsewhere / "keep.txt", "mine");
  // No bot has been created in this test, so the bots folder has to be made before a link can go
  // into it.
  fs::create_directories(root->path);
  fs::create_directory_symlink(elsewhere, root->path / "linked");

  ASSERT_TRUE(call("bots_delete", R"({"id":"linked"})").ok);
  // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
  // removed link from a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root->path / "linked")));
  EXPECT_EQ(test_support::read_file(elsewhere / "keep.txt"), "mine");
}

TEST_F(BotDeleteTest, ABotThatIsAnsweringIsNotDeletedAndOnceDeletedItsCommandsAreStopped) {
  ASSERT_EQ(create("Ana"), "ana");
  ASSERT_EQ(create("Ben"), "ben");
  const std::string thread = ok<ThreadSummary>("bots_thread_create", R"({"id":"ana"})").id;
  // The sleep far outlasts the test, so if the command has ended, it was stopped.
  auto command = processes->start_command({.bot_id = "ana", .owner = thread}, "sleep 300");
  ASSERT_TRUE(command) << command.error();
  auto other = processes->start_command({.bot_id = "ben", .owner = "t"}, "sleep 300");
  ASSERT_TRUE(other) << other.error();
  // Read while the session is live, because the lookup gives 0 once the session is gone.
  const pid_t group = group_of(*command);
  ASSERT_GT(group, 0);

  // Held before the message is sent, otherwise the reply could be finished before the deletion is
  // tried. The send runs on its own thread so that the held turn cannot block the test.
  engine->hold();
  auto answering = std::async(std::launch::async, [&] {
    return call("bots_queue_send", R"({"id":"ana","thread":")" + thread + R"(","turn":"t1","text":"busy now"})");
  });
  // Without this wait the deletion could come before the turn starts, find the bot idle and
  // succeed.
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(conversation_key("ana", thread)); }));
  EXPECT_EQ(refused("bots_delete", R"({"id":"ana"})"), (error::IpcError{IpcErrorKind::BotBusy, std::string(kBotBusy)}));
  EXPECT_TRUE(fs::exists(root->path / "ana" / "bot.json"));
  EXPECT_TRUE(processes->running_command_views("ana").at(0).running) << "a refused deletion stops nothing";

  engine->release();
  // Waiting for the send to return makes sure the turn is over, so the next deletion meets an idle
  // bot.
  ASSERT_TRUE(answering.get().ok);
  ASSERT_TRUE(call("bots_delete", R"({"id":"ana"})").ok);
  EXPECT_FALSE(fs::exists(root->path / "ana"));
  // Signal 0 delivers nothing and only asks whether the target exists. The negative number names
  // the whole process group, so a surviving child would be noticed as well.
  EXPECT_FALSE(::kill(-group, 0) == 0) << "the bot's command is gone by the time the deletion answers";
  EXPECT_TRUE(processes->running_command_views("ana").empty());
  // The size is asserted first because front() on an empty list is undefined.
  ASSERT_EQ(processes->running_command_views("ben").size(), 1u);
  EXPECT_TRUE(processes->running_command_views("ben").front().running) << "another bot's command runs on";
  // Getting ana rather than ana-2 shows that the id is free again.
  EXPECT_EQ(create("Ana"), "ana") << "nothing of the old bot came back";
  (void)processes->stop_command("ben", *other);
}

// A member waiting for its turn in a channel is as busy as the one answering:
// deleting it then would leave its turn to an engine that makes the bot anew.
TEST_F(BotDeleteTest, AChannelMemberIsNotDeletedWhileItsChannelAnswers) {
  ASSERT_EQ(create("Ana"), "ana");
  ASSERT_EQ(create("Bruno"), "bruno");
  ASSERT_EQ(create("Cleo"), "cleo");
  // The channel's id comes from its name: "Room" is addressed as "room" below. Cleo is left out on
  // purpose and serves as the idle bot.
  auto room = channel::create_channel(channels->channels_root(), root->path, NewChannel{"Room", {"ana", "bruno"}});
  ASSERT_TRUE(room) << room.error();
  // Kept for comparison: if Bruno were deleted and made anew during the turn, his settings file
  // could differ.
  const std::string bruno_settings = test_support::read_file(root->path / "bruno" / "bot.json");
  channel_engine->answer("bot:ana:ch-room", "a slow answer");
  // Only Ana's turn is held. Bruno is mentioned after her, so he is still waiting when the
  // deletions are tried.
  channel_engine->hold("bot:ana:ch-room");
  testing_support::RecordingEvents events;
  auto answering =
      std::async(std::launch::async, [&] { return channels->run_channel("room", "@ana @bruno hi", events); });
  ASSERT_TRUE(test_support::wait_for([&] { return channel_engine->running("bot:ana:ch-room"); }));

  for (const char* member : {"ana", "bruno"}) {
    // The channel's sentence has no kind of its own, so the refusal is InvalidBot, not the BotBusy
    // of a thread.
    EXPECT_EQ(refused("bots_delete", R"({"id":")" + std::string(member) + R"("})"),
              (error::IpcError{IpcErrorKind::InvalidBot, std::string(channel::kChannelAnswering)}))
        << member;
  }
  // Runs while the channel is still held, which shows that the guard looks at membership and does
  // not block deletion in general.
  ASSERT_TRUE(call("bots_delete", R"({"id":"cleo"})").ok) << "a bot of no answering channel goes";
  channel_engine->release();
  ASSERT_TRUE(answering.get());
  EXPECT_EQ(test_support::read_file(root->path / "bruno" / "bot.json"), bruno_settings);
  // One session for each mentioned member, in the order of the mentions: Bruno's waiting turn
  // still ran after the refused deletion.
  EXPECT_EQ(channel_engine->sessions(), (std::vector<std::string>{"bot:ana:ch-room", "bot:bruno:ch-room"}));
  ASSERT_TRUE(call("bots_delete", R"({"id":"bruno"})").ok) << "once the channel is idle";
  EXPECT_FALSE(fs::exists(root->path / "bruno"));
}

}  // namespace
}  // namespace tarn::bots
