/*
 * Checks the chat and stop commands against a scripted engine whose answers the tests set, and can
 * hold back, for each session. The fixture makes one bot and one channel with that bot in it. The
 * first test follows a whole turn through the events it sent; the second holds a turn open to see
 * what a busy channel refuses and how stop ends it. Session keys have the form
 * "bot:<bot>:ch-<channel>" and must match for a scripted answer to be used.
 */
#include "bots/commands/channel_turn_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "bots/chat/channel_chat.hpp"
#include "bots/chat/channel_test_support.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/bot_events.hpp"
#include "bots/store/channel.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
using error::IpcErrorKind;

class ChannelTurnCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    service = std::make_shared<ChannelChatService>(root->path, channels, engine);
    app.state.manage(service);
    bot = create("Ana");
    // Made through the store and not by command, since creating is not under test. The bot has to
    // exist first, because members are checked against the bots folder.
    auto made = channel::create_channel(channels, root->path, NewChannel{"Room", {bot}});
    ASSERT_TRUE(made) << made.error();
    room = made->id;
  }
  std::string args(const std::string& text) const {
    return R"({"id":")" + room + R"(","text":)" + json::to_json(text) + "}";
  }

  // Set while the fixture is constructed, so `root` must already be there before SetUp runs.
  std::filesystem::path channels = root->path.parent_path() / "channels";
  std::shared_ptr<testing_support::ChannelEngine> engine = std::make_shared<testing_support::ChannelEngine>();
  std::shared_ptr<ChannelChatService> service;
  std::string bot;
  std::string room;
};

TEST_F(ChannelTurnCommandsTest, AChannelMessageAnswersOnceTheTurnEndedAndItsEventsCarryTheChannelKey) {
  engine->answer("bot:" + bot + ":ch-" + room, "Hi there.");
  const auto reply = call("channels_chat", args(" hello "));
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, "null");

  std::vector<std::string> seen;
  std::string streamed;
  // The call has returned and the turn is over, so the recorded events can be read without
  // waiting.
  for (const auto& event : app.events.events()) {
    if (event.name == BotReplyDelta::kEventName) {
      auto delta = json::from_json<BotReplyDelta>(event.payload_json);
      ASSERT_TRUE(delta);
      EXPECT_EQ(delta->thread, "channel:" + room);
      EXPECT_EQ(delta->author, bot);
      // A reply may come in several pieces; they are joined and compared as one text, so the test
      // does not depend on how it was cut.
      streamed += delta->text;
    } else if (event.name == ChannelStatus::kEventName || event.name == ChatMessageAdded::kEventName) {
      seen.push_back(event.name);
      EXPECT_NE(event.payload_json.find(R"("thread":"channel:)" + room + "\""), std::string::npos);
    }
  }
  EXPECT_EQ(streamed, "Hi there.");
  // In order: the person's message saved, two statuses while the answer is made, the answer saved,
  // and a last status. Deltas are left out because their number may vary.
  EXPECT_EQ(seen, (std::vector<std::string>{"chat-message-added", "channel-status", "channel-status",
                                            "chat-message-added", "channel-status"}));
  const auto all = app.events.events();
  EXPECT_NE(std::ranges::find_if(all,
                                 [&](const auto& e) {
                                   return e.payload_json == R"({"thread":"channel:)" + room +
                                                                R"(","phase":"idle","author":null,"waiting":[]})";
                                 }),
            all.end());
}

TEST_F(ChannelTurnCommandsTest, StopAnswersWhetherATurnWasRunningAndRefusalsAreBotErrors) {
  EXPECT_EQ(call("channels_stop", R"({"id":")" + room + R"("})").json, "false");
  EXPECT_EQ(call("channels_stop", R"({"id":"nope"})").json, "false");
  // Text of nothing but spaces counts as empty and is refused.
  EXPECT_EQ(refused("channels_chat", args("   ")).kind, IpcErrorKind::InvalidBot);
  EXPECT_EQ(refused("channels_chat", R"({"id":"nope","text":"hi"})").message, "there is no channel with that id");

  const std::string session = "bot:" + bot + ":ch-" + room;
  engine->answer(session, "a long answer");
  engine->hold(session);
  // A held turn keeps its caller waiting, so it gets a thread of its own while this one tries the
  // busy channel.
  auto running = std::async(std::launch::async, [&] { return call("channels_chat", args("go")); });
  // Without this wait the next message could arrive before the turn has started, and be accepted.
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(session); }));
  const auto busy = refused("channels_chat", args("again"));
  EXPECT_EQ(busy.kind, IpcErrorKind::InvalidBot);
  EXPECT_EQ(busy.message, "the channel is answering: wait until its reply is written");
  EXPECT_EQ(call("channels_stop", R"({"id":")" + room + R"("})").json, "true");
  // A stopped turn still answers its caller with success, not with an error.
  EXPECT_TRUE(running.get().ok);
}

}  // namespace
}  // namespace tarn::bots
