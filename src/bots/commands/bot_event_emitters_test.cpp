/*
 * Checks the events that reach the windows, by name and exact JSON, using a test application that
 * records them. The fixture installs the known event names first; the tests then call the emitters
 * directly, through the activity log, and after the gate to the windows has closed.
 */
#include "bots/commands/bot_event_emitters.hpp"

#include <gtest/gtest.h>

#include "base/events.hpp"
#include "bots/store/bot_activity.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

class BotEventEmitters : public ::testing::Test {
 protected:
  void SetUp() override { events::install_event_set(app.state, events::build_event_set(events::kEventNames)); }
  test_support::TestApp app;
};

// Payloads are compared as whole strings, so an optional member without a value must be written as
// null, and an empty list as [], instead of being left out. The conversation key appears under the
// JSON name "thread".
TEST_F(BotEventEmitters, EachEmitterSendsItsEventWithEveryMemberPresent) {
  const ChatMessage message{.id = "m1", .author = Author::Bot, .text = "hi", .at = 5};
  const ChannelEventSink channel(app.handle, "general");
  // Each action is stored as a lambda and runs only in the loop below, so building the table emits
  // nothing.
  const std::vector<std::pair<std::function<void()>, test_support::EmittedEvent>> cases = {
      {[&] { turns_emitter(app.handle)("bot:b:t"); }, {"bot-turns-changed", R"({"thread":"bot:b:t"})"}},
      {[&] { reply_delta_emitter(app.handle)("bot:b:t", "b", "Hel"); },
       {"bot-reply-delta", R"({"thread":"bot:b:t","author":"b","text":"Hel"})"}},
      {[&] { message_added_emitter(app.handle)("bot:b:t", message); },
       {"chat-message-added",
        R"({"thread":"bot:b:t","message":{"id":"m1","author":"bot","text":"hi","at":5,"speaker":null}})"}},
      {[&] { commands_notifier(app.handle)("b"); }, {"bot-commands-changed", R"({"bot":"b"})"}},
      {[&] { connections_notifier(app.handle)("b"); }, {"bot-connections-changed", R"({"bot":"b"})"}},
      {[&] { channel.status("routing", std::nullopt, {}); },
       {"channel-status", R"({"thread":"channel:general","phase":"routing","author":null,"waiting":[]})"}},
      {[&] { channel.status("answering", "a", {"b", "c"}); },
       {"channel-status", R"({"thread":"channel:general","phase":"answering","author":"a","waiting":["b","c"]})"}},
      {[&] { channel.reply_delta("a", "lo"); },
       {"bot-reply-delta", R"({"thread":"channel:general","author":"a","text":"lo"})"}},
      {[&] { channel.message_added(message); },
       {"chat-message-added",
        R"({"thread":"channel:general","message":{"id":"m1","author":"bot","text":"hi","at":5,"speaker":null}})"}},
  };
  // The recorder accumulates events, so after case i there must be i + 1 of them. This catches an
  // emitter that sends twice as well as one that sends nothing.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].first();
    const auto sent = app.events.events();
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent.back().name, cases[i].second.name);
    EXPECT_EQ(sent.back().payload_json, cases[i].second.payload_json);
  }
}

// Exercises the emitter as the notifier of the activity log instead of calling it by hand.
TEST_F(BotEventEmitters, TheActivityLogTellsTheWindowsThroughItsEmitter) {
  const auto folder = test_support::make_temp_dir("activity-events");
  auto run = bot_activity::record_activity_run(folder, "bot:b:t", "b", "r1", false, activity_emitter(app.handle));
  ASSERT_TRUE(run);
  // The emitter was handed over only when recording, so the run has to keep it for the finish to
  // be announced.
  bot_activity::finish_activity_run(*run, ActivityOutcome::Finished);
  const auto sent = app.events.events();
  // One event for the recording and one for the finish, both with the same key; the payload does
  // not say which of the two happened.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& event : sent) {
    EXPECT_EQ(event.name, "bot-activity-changed");
    EXPECT_EQ(event.payload_json, R"({"thread":"bot:b:t"})");
  }
}

// Emitting late must be harmless, since a service can outlive the windows it reports to.
TEST_F(BotEventEmitters, AnEmissionAfterTheWindowsAreGoneIsDropped) {
  // Closing the gate stands for the windows being gone; the call after it must return normally and
  // record nothing.
  app.handle.gate->close();
  turns_emitter(app.handle)("bot:b:t");
  EXPECT_TRUE(app.events.events().empty());
}

}  // namespace
}  // namespace tarn::bots
