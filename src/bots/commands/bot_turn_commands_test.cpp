/*
 * Exercises the turn commands over a StreamingEngine that can be held in the middle of an answer,
 * so the states of a busy thread can be reached on purpose. The fixture gives each test a bot with
 * one thread, and a held send runs on a job of its own while the test issues further commands.
 * Checked are the streamed pieces, capture counts, refusals, queue order, wakes, access cards and
 * images. A test that holds the engine must release it before it waits for the held reply.
 */
#include "bots/commands/bot_turn_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bots/chat/chat_test_support.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/bot_events.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_image.hpp"
#include "bots/store/png_test_support.hpp"
#include "support/wait_for.hpp"
#include "workspace/sidebar_icons.hpp"

namespace json = tarn_core::json;

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
using error::IpcErrorKind;
namespace json = tarn_core::json;

class BotTurnCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    // The chat has to be in the app state before a turn command is called, since those commands
    // take it from there.
    chat = setup_bot_chat(app.handle, engine, std::make_shared<testing_support::PlainPrompt>());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `chat`
    // without a check.
    ASSERT_NE(chat, nullptr);
    bot = create("Ana");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
  }
  // `rest` is either empty or starts with a comma: `,"turn":"t1"` gives an object with id, thread
  // and turn.
  std::string args(const std::string& rest) const {
    return R"({"id":")" + bot + R"(","thread":")" + thread + "\"" + rest + "}";
  }
  // A send whose answer is held after its first word, on a job of its own.
  std::future<ipc::InvokeReply> send_held(const std::string& turn) {
    // The hold comes before the send; the other way round, the answer could finish before it was
    // held.
    engine->hold();
    // The turn is captured by copy because the job outlives this call. A future from std::async
    // waits for its job when destroyed, so the engine has to be released before the future goes
    // out of scope.
    auto reply = std::async(std::launch::async, [this, turn] {
      return call("bots_queue_send", args(R"(,"turn":")" + turn + R"(","text":"busy now")"));
    });
    // On return the thread is really answering, so the commands that follow meet a busy thread and
    // not a race. EXPECT is used because ASSERT cannot return from a function with a value.
    EXPECT_TRUE(test_support::wait_for([&] { return engine->running(conversation_key(bot, thread)); }));
    return reply;
  }

  std::shared_ptr<testing_support::StreamingEngine> engine = std::make_shared<testing_support::StreamingEngine>();
  std::shared_ptr<BotChat> chat;
  std::string bot;
  std::string thread;
};

TEST_F(BotTurnCommandsTest, ASentMessageStreamsItsAnswerUnderTheThreadKeyAndCountsForCapture) {
  // The predicate accepts any bot, so each answered send raises the count by one.
  chat->set_capture_predicate([](const std::string&) { return true; });
  auto submitted = ok<Submitted>("bots_queue_send", args(R"(,"turn":"t1","text":"  hello there ")"));
  EXPECT_EQ(submitted, (Submitted{Answered{BotReply{true, "re: hello there"}}}));
  std::string streamed;
  for (const auto& event : app.events.events()) {
    // Other events, such as BotTurnsChanged, are recorded in the same list.
    if (event.name != BotReplyDelta::kEventName) continue;
    auto delta = json::from_json<BotReplyDelta>(event.payload_json);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->thread, "bot:" + bot + ":" + thread);
    EXPECT_EQ(delta->author, bot);
    streamed += delta->text;
  }
  // The pieces joined together are the whole reply, however the engine cut them.
  EXPECT_EQ(streamed, "re: hello there");
  EXPECT_GE(events_named(BotTurnsChanged::kEventName), 2u);
  EXPECT_EQ(call("bots_turns", args("")).json, "[]");
  EXPECT_EQ(chat->capture_count(bot, thread), 1u);
  // Sending an answered turn again under its id gives the same reply back.
  EXPECT_EQ(call("bots_queue_send", args(R"(,"turn":"t1","text":"hello there")")).json,
            R"({"status":"answered","reply":{"ok":true,"text":"re: hello there"}})");

  // The repeated send came back as answered, so it passed through after_turn_answer too and took
  // the count from 1 to 2.
  EXPECT_EQ(chat->capture_count(bot, thread), 2u);

  auto reply = ok<BotReply>("bots_chat", args(R"(,"text":"once")"));
  EXPECT_EQ(reply, (BotReply{true, "re: once"}));
  EXPECT_EQ(chat->capture_count(bot, thread), 3u);
}

TEST_F(BotTurnCommandsTest, RefusalsWhileAThreadAnswersCarryTheirKinds) {
  auto running = send_held("t1");
  struct Case {
    std::string command;
    std::string rest;
    IpcErrorKind kind;
  };
  // Turn t1 is being answered throughout, so it is neither waiting nor interrupted, and cancel and
  // retry each refuse it with their own kind. Blank text is refused as invalid even though the
  // thread could have queued a message.
  const std::vector<Case> cases{
      {"bots_chat", R"(,"text":"hi")", IpcErrorKind::BotBusy},
      {"bots_queue_send", R"(,"turn":"t1","text":"busy now")", IpcErrorKind::BotBusy},
      {"bots_queue_send", R"(,"turn":"t2","text":"   ")", IpcErrorKind::InvalidBot},
      {"bots_queue_cancel", R"(,"turn":"t1")", IpcErrorKind::TurnNotQueued},
      {"bots_retry", R"(,"turn":"t1")", IpcErrorKind::TurnNotInterrupted},
      {"bots_thread_delete", "", IpcErrorKind::BotBusy},
  };
  for (const Case& c : cases) EXPECT_EQ(refused(c.command, args(c.rest)).kind, c.kind) << c.command;

  EXPECT_EQ(call("bots_queue_send", args(R"(,"turn":"t2","text":"later")")).json, R"({"status":"queued"})");
  // t2 is waiting, not being answered, so stopping it by name does nothing and t1 goes on.
  EXPECT_EQ(call("bots_stop_turn", args(R"(,"turn":"t2")")).json, "false");
  EXPECT_EQ(call("bots_queue_run", args("")).json, "null");
  // t1 is asked to stop, and t3 still queues behind t2 rather than jumping ahead of it.
  EXPECT_EQ(call("bots_stop_and_send", args(R"(,"stopTurn":"t1","turn":"t3","text":"instead")")).json,
            R"({"status":"queued"})");
  engine->release();
  auto first = running.get();
  // The stopped answer keeps the first word it had written before the hold.
  EXPECT_EQ(first.json, R"({"status":"answered","reply":{"ok":true,"text":"re: "}})");
  // By the time the first send returns, the engine has been given the queued messages too, in the
  // order they were sent.
  EXPECT_EQ(engine->prompts(), (std::vector<std::string>{"busy now", "later", "instead"}));
  EXPECT_EQ(call("bots_stop", args("")).json, "false");
  EXPECT_EQ(refused("bots_turns", R"({"id":"nobody","thread":"x"})").message, "there is no bot with that id");
}

TEST_F(BotTurnCommandsTest, AnAccessCardWrittenDuringATurnShowsOnceItsReplyIsStored) {
  auto running = send_held("t1");
  ChatMessage card{.id = "card", .author = Author::Bot, .text = "May I?", .at = 3};
  // The card names the reply it has to follow. The reply to turn t1 is stored as "t1-reply", which
  // does not exist yet while the engine is held.
  card.request = AccessRequest{.state = AccessState::Approved, .after_reply = "t1-reply"};
  ASSERT_TRUE(bot_conversation::store_message(root->path / bot / "threads" / thread, card));
  // Collects the ids from the full conversation and then from the page, with "|" between them, so
  // one comparison shows that both readings agree.
  const auto ids = [this] {
    std::vector<std::string> shown;
    for (const auto& m : ok<std::vector<ChatMessage>>("bots_conversation", args(""))) shown.push_back(m.id);
    auto page = ok<ConversationPage>("bots_conversation_page",
                                     R"({"conversation":"bot:)" + bot + ":" + thread + R"(","limit":50})");
    shown.push_back("|");
    for (const auto& m : page.messages) shown.push_back(m.id);
    return shown;
  };
  // The card is already on disk but stays hidden, because its reply is not stored yet.
  EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "|", "t1"}));
  engine->release();
  ASSERT_TRUE(running.get().ok);
  EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t1-reply", "card", "|", "t1", "t1-reply", "card"}));
}

TEST_F(BotTurnCommandsTest, WakesAreDeliveredAfterAnAnswerAndAfterAQueueRunButNotAfterQueueing) {
  // Deliveries may run on another thread than the test, so the list is read and written under the
  // lock.
  std::mutex mutex;
  std::vector<std::string> wakes;
  chat->set_wake_delivery([&](BotChat&, const std::string& b, const std::string& owner) {
    std::lock_guard lock(mutex);
    wakes.push_back(b + ":" + owner);
  });
  const auto delivered = [&] {
    std::lock_guard lock(mutex);
    return wakes.size();
  };
  auto running = send_held("t1");
  EXPECT_EQ(call("bots_queue_send", args(R"(,"turn":"t2","text":"later")")).json, R"({"status":"queued"})");
  EXPECT_EQ(call("bots_queue_run", args("")).json, "null");
  // This first wake comes from the queue run. If the queued send had started one as well, the
  // total at the end would be three and not two.
  ASSERT_TRUE(test_support::wait_for([&] { return delivered() == 1; }));
  engine->release();
  ASSERT_TRUE(running.get().ok);
  ASSERT_TRUE(test_support::wait_for([&] { return delivered() == 2; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(wakes, (std::vector<std::string>{bot + ":" + thread, bot + ":" + thread}));
  }

  // What a wake delivery streams reaches the screen as the thread's reply deltas.
  const std::size_t before = events_named(BotReplyDelta::kEventName);
  // This sink is used outside a command, yet its piece must carry the same key and author as a
  // reply.
  chat->wake_sink(bot, thread)->delta("woken");
  ASSERT_EQ(events_named(BotReplyDelta::kEventName), before + 1);
  auto delta = json::from_json<BotReplyDelta>(app.events.events().back().payload_json);
  ASSERT_TRUE(delta);
  EXPECT_EQ(delta->thread, "bot:" + bot + ":" + thread);
  EXPECT_EQ(delta->author, bot);
  EXPECT_EQ(delta->text, "woken");
}

TEST_F(BotTurnCommandsTest, AnImageIsCheckedBeforeItIsSent) {
  const std::string bad = args(R"(,"turn":"p0","text":"","image":{"name":"x.png","data":"bm90IGEgcG5n"})");
  EXPECT_EQ(refused("bots_send_image", bad).message, kImageRefused);
  // The refused upload left no turn behind.
  EXPECT_EQ(call("bots_turns", args("")).json, "[]");
  const std::string png = workspace::sidebar_icons::encode_base64(testing_support::grey_png(3, 3));
  // Inside the JSON the doubled backslashes stand for single ones, so the name is a Windows path.
  auto sent = ok<Submitted>(
      "bots_send_image", args(R"(,"turn":"p1","text":"","image":{"name":"C:\\shots\\a.png","data":")" + png + "\"}"));
  // With no text given, the engine is prompted with a fixed sentence about the attached image,
  // which it echoes here.
  EXPECT_EQ(sent, (Submitted{Answered{BotReply{true, "re: Veja a imagem anexada pela pessoa."}}}));
  ASSERT_EQ(engine->images().size(), 1u);
  EXPECT_EQ(engine->images()[0]->base64_png, png);
}

}  // namespace
}  // namespace tarn::bots
