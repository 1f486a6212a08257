/*
 * Drives a BotChat over a temporary bots folder, with test doubles for the engine and the prompt
 * builder, and checks how a thread's turns are queued, stopped, retried, settled and stored. A
 * busy thread is made by holding the engine in a turn that runs on a worker, while the test thread
 * sends, cancels or stops. Releasing the engine lets the run go on, and the worker's future gives
 * the result. What happened is then read from three places: the stored conversation, the turn
 * records and the prompts the engine was given. Some tests write the turn records themselves, or
 * build a second BotChat on the same folder, to stand for a restart.
 */
#include "bots/chat/bot_chat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bots/chat/chat_test_support.hpp"
#include "bots/chat/turns_file.hpp"
#include "bots/chat/wake_delivery.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_image.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/bot_thread.hpp"
#include "bots/store/png_test_support.hpp"
#include "core/json_record.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
using testing_support::CollectingSink;
using testing_support::PlainPrompt;
using testing_support::StreamingEngine;

class BotChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto made = testing_support::make_bot_thread(root);
    // A fatal assertion inside a helper returns from that helper alone, so this check is what ends
    // the setup when the bot or thread was not made. GoogleTest then skips the test body.
    ASSERT_FALSE(HasFailure());
    bot = made.bot;
    bot_dir = made.bot_dir;
    thread = made.thread;
    folder = made.folder;
    chat->set_turns_hook([this](const std::string& key) {
      std::lock_guard lock(mutex);
      turn_events.push_back(key);
    });
  }

  // The key under which the engine knows the thread's turn; wake() takes the same key.
  std::string session() const { return conversation_key(bot, thread); }

  // Sends text without an image. On a free thread the call returns after the turn is answered; on
  // a busy one it returns Queued at once, or the busy error when queueing is false. The turn id
  // becomes the stored question's id, and the reply gets that id with "-reply" added.
  std::expected<Submitted, std::string> send(const std::string& turn, std::string_view text, bool queueing = true) {
    return chat->submit(bot, thread, turn, text, std::nullopt, queueing, sink);
  }

  // A send on a worker of its own, as a command's job runs it; answers once the engine streams it.
  std::future<std::expected<Submitted, std::string>> send_held(const std::string& turn, std::string text) {
    // The hold must come before the worker starts, or the turn could end before anyone sees it
    // running. The lambda copies turn and text because this function returns while the worker
    // still uses them. The future's destructor waits for the worker, so a test must let the held
    // turn end before it leaves.
    engine->hold();
    auto running = std::async(std::launch::async, [this, turn, text] { return send(turn, text); });
    EXPECT_TRUE(test_support::wait_for([&] { return engine->running(session()); }));
    return running;
  }

  std::vector<std::string> stored_ids() {
    auto messages = bot_conversation::read_all_messages(folder);
    // ASSERT macros need a void function, so helpers that return a value check through must()
    // instead.
    test_support::must(messages, "the conversation did not read");
    std::vector<std::string> ids;
    for (const auto& m : *messages) ids.push_back(m.id);
    return ids;
  }

  // Id and state of the turns still on record, in record order. An answered turn has left the
  // records, so an empty list means that nothing waits, runs or is interrupted.
  std::vector<std::pair<std::string, TurnState>> turn_states() {
    auto turns = chat->turns(bot, thread);
    test_support::must(turns, "the turns did not read");
    std::vector<std::pair<std::string, TurnState>> states;
    for (const auto& t : *turns) states.emplace_back(t.question.id, t.state);
    return states;
  }

  fs::path root = test_support::make_temp_dir("bot-chat") / "bots";
  std::shared_ptr<StreamingEngine> engine = std::make_shared<StreamingEngine>();
  std::shared_ptr<PlainPrompt> prompt = std::make_shared<PlainPrompt>();
  // Stays below root, engine and prompt: members are initialised in declaration order, and this
  // initialiser reads all three.
  std::shared_ptr<BotChat> chat = std::make_shared<BotChat>(root, engine, prompt);
  CollectingSink sink;
  std::string bot;
  fs::path bot_dir;
  std::string thread;
  fs::path folder;
  std::mutex mutex;
  std::vector<std::string> turn_events;
};

// The expected result of a turn that got a reply. A stopped reply has ok true as well, so tests of
// a stop also look at the stored message's stopped flag.
Submitted answered(bool ok, std::string text) { return Submitted{Answered{BotReply{ok, std::move(text)}}}; }

TEST_F(BotChatTest, MessagesSentDuringATurnAreQueuedOnceAndAnsweredInOrderByTheSameRun) {
  auto first = send_held("t1", "one two");
  for (const char* turn : {"t2", "t3", "t2", "t4"}) {
    auto queued = send(turn, std::string("msg ") + turn);
    ASSERT_TRUE(queued) << queued.error();
    EXPECT_TRUE(std::holds_alternative<Queued>(*queued)) << turn;
  }
  using enum TurnState;
  // t2 was sent twice but holds one place, the one from its first send: a turn id names one
  // message however often it arrives.
  EXPECT_EQ(turn_states(), (std::vector<std::pair<std::string, TurnState>>{
                               {"t1", Running}, {"t2", Queued}, {"t3", Queued}, {"t4", Queued}}));
  // The running turn's own id is refused even with queueing on, so a repeated send cannot ask the
  // same question twice. t9 is refused because it was sent with queueing off.
  EXPECT_EQ(send("t1", "one two").error(), kBotBusy);
  EXPECT_EQ(send("t9", "not now", false).error(), kBotBusy);

  engine->release();
  // The send that started the run also answers the queue. It returns after t4 is done, yet with
  // the reply to its own t1, which is why the checks below need no further waiting.
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, answered(true, "re: one two"));
  EXPECT_EQ(engine->prompts(), (std::vector<std::string>{"one two", "msg t2", "msg t3", "msg t4"}));
  EXPECT_EQ(stored_ids(),
            (std::vector<std::string>{"t1", "t1-reply", "t2", "t2-reply", "t3", "t3-reply", "t4", "t4-reply"}));
  EXPECT_TRUE(turn_states().empty());
  EXPECT_EQ(test_support::read_file(folder / kTurnsFile), "[]");
  EXPECT_EQ(sink.text(),
            "re: one two"
            "re: msg t2"
            "re: msg t3"
            "re: msg t4");
  EXPECT_EQ(chat->running_reply(bot, thread), std::nullopt);

  // Answered already: the stored reply, and the engine is not asked again.
  EXPECT_EQ(*send("t3", "msg t3"), answered(true, "re: msg t3"));
  // Four turns for four distinct ids: neither the second t2 nor the late t3 reached the engine.
  EXPECT_EQ(engine->finished(), 4u);
}

TEST_F(BotChatTest, AStoppedTurnKeepsWhatItWroteMarkedStoppedAndTheQueueGoesOn) {
  EXPECT_FALSE(chat->stop(bot, thread));
  auto first = send_held("t1", "one two three");
  ASSERT_TRUE(send("t2", "next"));
  EXPECT_EQ(chat->running_reply(bot, thread), "t1-reply");
  // With a turn id, stop acts if that turn is the one running. t2 is still waiting, so this
  // answers false and leaves both turns as they were.
  EXPECT_FALSE(chat->stop(bot, thread, std::string_view("t2")));
  EXPECT_TRUE(chat->stop(bot, thread, std::string_view("t1")));
  engine->release();
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  // The engine was held after streaming "re: ", so that is the text kept; none of "one two three"
  // was written yet.
  EXPECT_EQ(*result, answered(true, "re: "));
  auto messages = bot_conversation::read_all_messages(folder);
  ASSERT_TRUE(messages);
  // The order is t1, its reply, t2, its reply, so indexes 1 and 3 are the two replies.
  ASSERT_EQ(messages->size(), 4u);
  EXPECT_TRUE((*messages)[1].stopped);
  EXPECT_EQ((*messages)[1].author, Author::Bot);
  EXPECT_EQ((*messages)[3].text, "re: next");
  EXPECT_FALSE((*messages)[3].stopped);
}

TEST_F(BotChatTest, TheQueueHoldsABoundedNumberOfMessages) {
  auto first = send_held("t1", "one");
  // No ASSERT before the release: the held turn must end for the test to end.
  for (std::size_t i = 0; i < kMaxQueuedMessages; ++i) EXPECT_TRUE(send("q" + std::to_string(i), "wait"));
  struct Case {
    std::string turn;
    std::optional<std::string> cancel_first;
    std::optional<std::string_view> refusal;
  };
  // The rows run in order on one queue, and each depends on the state left by those before it. The
  // queue starts full, so "over" is refused; cancelling q0 frees one place, "again" takes it, and
  // "more" finds the queue full again.
  const Case cases[] = {
      {"over", std::nullopt, kQueueFull},
      {"q3", std::nullopt, std::nullopt},  // already waiting: the same message, not a new one
      {"t1", std::nullopt, kBotBusy},      // being answered
      {"again", std::string("q0"), std::nullopt},
      {"more", std::nullopt, kQueueFull},
  };
  for (const Case& c : cases) {
    if (c.cancel_first) {
      EXPECT_TRUE(chat->cancel_queued(bot, thread, *c.cancel_first)) << c.turn;
    }
    auto sent = send(c.turn, "wait");
    if (c.refusal) {
      // Reading error() of a send that succeeded is undefined, so a success is compared as the
      // word "sent" and shows up as a plain mismatch.
      EXPECT_EQ(sent ? std::string("sent") : sent.error(), *c.refusal) << c.turn;
    } else {
      EXPECT_TRUE(sent && std::holds_alternative<Queued>(*sent)) << c.turn << ": " << (sent ? "" : sent.error());
    }
  }
  EXPECT_EQ(turn_states().size(), 1 + kMaxQueuedMessages);
  engine->release();
  ASSERT_TRUE(first.get());
  EXPECT_EQ(engine->finished(), 1 + kMaxQueuedMessages);
}

TEST_F(BotChatTest, StoppingAfterClearingTheQueueEndsTheRunWithNoFurtherTurn) {
  // A turn cut off earlier, retried while the thread answers, waits in the queue too.
  const ChatMessage lost{.id = "lost", .author = Author::User, .text = "where were we", .at = 1};
  // The question is stored and also on record as interrupted, which is how a settled turn looks on
  // disk.
  ASSERT_TRUE(bot_conversation::append_messages(folder, {lost}));
  ASSERT_TRUE(write_turns(folder, {TurnRecord{lost, TurnState::Interrupted}}));
  auto first = send_held("t1", "one two three");
  // A retry on a busy thread does not run at once: it joins the queue like a send.
  EXPECT_EQ(*chat->retry(bot, thread, "lost", sink), Submitted{Queued{}});
  for (const char* turn : {"t2", "t3", "t4"}) EXPECT_TRUE(send(turn, "later"));
  // The chat's "stop and clear the queue": the queued messages go first, all
  // at once, so the stopped turn leaves the run nothing to start.
  EXPECT_EQ(chat->clear_queue(bot, thread), std::size_t{4});
  EXPECT_EQ(chat->clear_queue(bot, thread), std::size_t{0});
  EXPECT_TRUE(chat->stop(bot, thread));
  engine->release();
  auto result = first.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, answered(true, "re: "));
  EXPECT_EQ(engine->prompts(), std::vector<std::string>{"one two three"});
  // t2 to t4 leave no trace, since a fresh message enters the conversation when its turn starts,
  // not when it is queued.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"lost", "t1", "t1-reply"}));
  // The retried turn is interrupted again, its row kept for the person to retry.
  EXPECT_EQ(turn_states(), (std::vector<std::pair<std::string, TurnState>>{{"lost", TurnState::Interrupted}}));
  EXPECT_FALSE(chat->is_busy(bot, thread));
}

TEST_F(BotChatTest, AStopBeforeTheEngineStartsGivesAnEmptyStoppedReplyWithoutAskingIt) {
  // Holding the prompt builder parks the turn after it became the running one and before the
  // engine is asked, the moment at which this stop must land.
  prompt->hold();
  auto running = std::async(std::launch::async, [this] { return send("t1", "hello"); });
  ASSERT_TRUE(test_support::wait_for([&] { return prompt->waiting(); }));
  EXPECT_TRUE(chat->stop(bot, thread));
  prompt->release();
  auto result = running.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, answered(true, ""));
  EXPECT_TRUE(engine->prompts().empty());
  auto messages = bot_conversation::read_all_messages(folder);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_TRUE((*messages)[1].stopped);
}

TEST_F(BotChatTest, ASendToAFreeThreadSettlesItAndAnswersWhatWaitedBeforeItsOwnTurn) {
  const auto question = [](std::string id) {
    return ChatMessage{.id = id, .author = Author::User, .text = "from before " + id, .at = 1};
  };
  // Written straight to the records, as an earlier process would have left them: no run in this
  // BotChat owns "lost", although its state says Running.
  ASSERT_TRUE(write_turns(
      folder, {TurnRecord{question("old1"), TurnState::Queued}, TurnRecord{question("lost"), TurnState::Running},
               TurnRecord{question("old2"), TurnState::Queued}}));
  // Nothing is settled until the thread is used: the record says running.
  using enum TurnState;
  EXPECT_EQ(turn_states(),
            (std::vector<std::pair<std::string, TurnState>>{{"old1", Queued}, {"lost", Running}, {"old2", Queued}}));
  auto result = send("new", "now");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, answered(true, "re: now"));
  // The leftover queue goes first, in its old order, and the new message last. "lost" is skipped
  // and does not block the others, because a turn that was cut off waits for a retry.
  EXPECT_EQ(engine->prompts(), (std::vector<std::string>{"from before old1", "from before old2", "now"}));
  EXPECT_EQ(turn_states(), (std::vector<std::pair<std::string, TurnState>>{{"lost", Interrupted}}));
}

TEST_F(BotChatTest, ATurnLeftRunningByACrashReadsInterruptedAndRetryRunsIt) {
  const ChatMessage lost{.id = "lost", .author = Author::User, .text = "where were we", .at = 5};
  const ChatMessage landed{.id = "landed", .author = Author::User, .text = "done", .at = 6};
  ASSERT_TRUE(bot_conversation::append_messages(
      folder, {landed, ChatMessage{.id = "landed-reply", .author = Author::Bot, .text = "yes", .at = 7}}));
  // Both records say Running, but "landed" already has its reply stored, so settling drops its
  // record. "lost" has no reply, so it becomes Interrupted, and its question, not stored before,
  // is added to the conversation.
  ASSERT_TRUE(write_turns(folder, {TurnRecord{landed, TurnState::Running}, TurnRecord{lost, TurnState::Running}}));

  auto restarted = std::make_shared<BotChat>(root, engine, std::make_shared<PlainPrompt>());
  restarted->settle_all();
  auto turns = restarted->turns(bot, thread);
  ASSERT_TRUE(turns);
  ASSERT_EQ(turns->size(), 1u);
  EXPECT_EQ((*turns)[0].question.id, "lost");
  EXPECT_EQ((*turns)[0].state, TurnState::Interrupted);
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"landed", "landed-reply", "lost"}));

  // Sending an interrupted turn's id again does not restart it: submit refuses, and retry is the
  // way to run it.
  EXPECT_EQ(restarted->submit(bot, thread, "lost", "where were we", std::nullopt, true, sink).error(),
            kTurnInterrupted);
  EXPECT_EQ(restarted->retry(bot, thread, "landed", sink).error(), kTurnNotInterrupted);
  auto retried = restarted->retry(bot, thread, "lost", sink);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, answered(true, "re: where were we"));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"landed", "landed-reply", "lost", "lost-reply"}));
  EXPECT_EQ(restarted->retry(bot, thread, "lost", sink).error(), kTurnNotInterrupted);
}

TEST_F(BotChatTest, TheEndOfTarnKeepsTheRunningTurnInterruptedAndWhatWaitsQueuedForTheNextStart) {
  auto first = send_held("t1", "one two");
  ASSERT_TRUE(send("t2", "next"));
  // The engine is never released in this test, so end_turns itself has to bring the held turn to
  // an end; otherwise first.get() would wait forever.
  chat->end_turns(std::chrono::seconds(30));
  const auto cut = first.get();
  ASSERT_FALSE(cut) << "the cut turn was answered";
  // Unlike a stop by the person, this cut gives an error and stores no reply, so the turn can be
  // retried whole.
  EXPECT_EQ(cut.error(), kTurnInterrupted);
  using enum TurnState;
  EXPECT_EQ(turn_states(), (std::vector<std::pair<std::string, TurnState>>{{"t1", Interrupted}, {"t2", Queued}}));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"t1"})) << "no reply stands for the cut answer";
  EXPECT_EQ(engine->prompts(), (std::vector<std::string>{"one two"})) << "nothing queued started";

  // The next start answers the cut turn when the person retries it, and then what waited.
  auto restarted = std::make_shared<BotChat>(root, std::make_shared<StreamingEngine>(), prompt);
  auto retried = restarted->retry(bot, thread, "t1", sink);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, answered(true, "re: one two"));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"t1", "t1-reply", "t2", "t2-reply"}));
  // Asked through the first BotChat, which sees what the second one did because the records live
  // in the folder.
  EXPECT_TRUE(turn_states().empty());
}

TEST_F(BotChatTest, CancellingRemovesAFreshMessageWithItsImageButInterruptsARetriedOne) {
  auto first = send_held("t1", "busy");
  const auto png = testing_support::grey_png(2, 2);
  const AcceptedImage image{.name = "shot.png", .bytes = png, .width = 2, .height = 2};
  // Empty text is accepted here because an image comes with it.
  ASSERT_TRUE(chat->submit(bot, thread, "fresh", "", image, true, sink));
  auto queued = chat->turns(bot, thread);
  ASSERT_TRUE(queued);
  // Index 0 is the running t1 and index 1 the queued message. Its image is kept as a JSON value,
  // so it is parsed to get the id of the stored file.
  const auto stored = tarn_core::json::from_value<ChatImage>(*(*queued)[1].question.image);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->provider, "claude");
  ASSERT_TRUE(read_image_bytes(folder, stored->id));

  ASSERT_TRUE(chat->cancel_queued(bot, thread, "fresh"));
  EXPECT_FALSE(read_image_bytes(folder, stored->id));
  EXPECT_EQ(chat->cancel_queued(bot, thread, "fresh").error(), kTurnNotQueued);
  EXPECT_EQ(chat->cancel_queued(bot, thread, "t1").error(), kTurnNotQueued);
  engine->release();
  ASSERT_TRUE(first.get());

  // A retried turn waits again with its question stored: cancelling sends it back to interrupted.
  ASSERT_TRUE(
      write_turns(folder, {TurnRecord{ChatMessage{.id = "again", .text = "again", .at = 1}, TurnState::Running}}));
  chat->settle_all();
  first = send_held("t2", "busy again");
  EXPECT_EQ(*chat->retry(bot, thread, "again", sink), Submitted{Queued{}});
  ASSERT_TRUE(chat->cancel_queued(bot, thread, "again"));
  using enum TurnState;
  // "again" comes first because its record is older than t2's; being queued and cancelled did not
  // move it.
  EXPECT_EQ(turn_states(), (std::vector<std::pair<std::string, TurnState>>{{"again", Interrupted}, {"t2", Running}}));
  engine->release();
  ASSERT_TRUE(first.get());
}

TEST_F(BotChatTest, RefusalsLeaveTheQueueAsItWas) {
  ASSERT_TRUE(write_bot_json(root / "grok-bot", BotSettings{.name = "Grok", .provider = "grok"}));
  ASSERT_TRUE(bot_thread::create_thread(root / "grok-bot", thread, ""));
  const AcceptedImage image{.name = "shot.png", .bytes = testing_support::grey_png(1, 1), .width = 1, .height = 1};
  const std::string longest(kMessageLimit, 'x');
  struct Case {
    std::string bot;
    std::string thread;
    std::string text;
    std::optional<AcceptedImage> image;
    std::string_view refusal;
  };
  // "é" is one character past the limit, and an image does not excuse a text that is too long. The
  // last row has a valid bot, thread and text, so the refusal comes from the image and that bot's
  // provider.
  const std::vector<Case> cases{
      {bot, thread, "", std::nullopt, kMessageLength},
      {bot, thread, " \n\t ", std::nullopt, kMessageLength},
      {bot, thread, longest + "é", std::nullopt, kMessageLength},
      {bot, thread, longest + "é", image, kMessageLength},
      {"nobody", thread, "hi", std::nullopt, kNoBotWithThatId},
      {bot, bot_thread::new_thread_id(), "hi", std::nullopt, "there is no thread with that id"},
      {"grok-bot", thread, "look", image, kUnknownProvider},
  };
  for (const Case& c : cases) {
    auto refused = chat->submit(c.bot, c.thread, "t", c.text, c.image, true, sink);
    ASSERT_FALSE(refused) << c.text.size();
    EXPECT_EQ(refused.error(), c.refusal) << c.text.size();
  }
  // The image was refused before anything was written, so not even its folder was made.
  EXPECT_FALSE(fs::exists(root / "grok-bot" / "threads" / thread / "images"));
  EXPECT_TRUE(turn_states().empty());
  EXPECT_EQ(engine->finished(), 0u);

  // Spaces around the text do not count, and multi-byte characters count once.
  auto accepted = send("t", "  " + std::string(kMessageLimit - 1, 'x') + "é\n");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(engine->prompts().back(), std::string(kMessageLimit - 1, 'x') + "é");
}

TEST_F(BotChatTest, AThreadThatIsAnsweringCannotBeDeleted) {
  auto first = send_held("t1", "busy");
  EXPECT_EQ(chat->delete_thread(bot, thread).error(), kBotBusy);
  EXPECT_TRUE(fs::exists(folder));
  engine->release();
  ASSERT_TRUE(first.get());
  // first.get() returned, so the run is over and the same call that was refused above now
  // succeeds.
  ASSERT_TRUE(chat->delete_thread(bot, thread));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(BotChatTest, AnEngineFailureIsAnsweredAsAnErrorReply) {
  engine->fail_with("Claude Code is not installed.");
  auto result = send("t1", "hello");
  // The submit itself succeeds: an engine failure is a reply with ok false, stored with the Error
  // author, and not an error of the call.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, answered(false, "Claude Code is not installed."));
  auto messages = bot_conversation::read_all_messages(folder);
  ASSERT_EQ(messages->size(), 2u);
  EXPECT_EQ((*messages)[1].author, Author::Error);
  EXPECT_TRUE(turn_states().empty());
}

TEST_F(BotChatTest, RetryingAFailedTurnAsksAgainInPlaceOfItsError) {
  engine->fail_with("Claude Code is not signed in.");
  ASSERT_TRUE(send("t1", "hello"));
  engine->stop_failing();
  ASSERT_TRUE(send("t2", "later"));
  // Only a failed turn is asked again: an answered one is not.
  EXPECT_EQ(chat->retry(bot, thread, "t2", sink).error(), kTurnNotInterrupted);
  EXPECT_EQ(chat->retry(bot, thread, "nope", sink).error(), kTurnNotInterrupted);

  auto retried = chat->retry(bot, thread, "t1", sink);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(*retried, answered(true, "re: hello"));
  // The new reply takes the place of the error, so t1-reply stays second instead of moving behind
  // the later t2.
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"t1", "t1-reply", "t2", "t2-reply"}));
  EXPECT_EQ((*bot_conversation::read_all_messages(folder))[1].author, Author::Bot);
  EXPECT_TRUE(turn_states().empty());
  EXPECT_EQ(chat->retry(bot, thread, "t1", sink).error(), kTurnNotInterrupted);
}

TEST_F(BotChatTest, AnImageTurnSendsItsPictureOrSaysItIsGone) {
  const AcceptedImage image{.name = "shot.png", .bytes = testing_support::grey_png(2, 2), .width = 2, .height = 2};
  auto sent = chat->submit(bot, thread, "pic", "", image, true, sink);
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_EQ(engine->images().size(), 1u);
  EXPECT_EQ(engine->images()[0]->provider, "claude");
  // With no text from the person, the engine gets this fixed sentence as its prompt, and the
  // thread takes its title from the image's name.
  EXPECT_EQ(engine->prompts()[0], "Veja a imagem anexada pela pessoa.");
  auto meta = bot_thread::read_thread_meta(folder);
  EXPECT_EQ(meta->title, "shot.png");

  // The picture went missing while its turn waited: no engine call, an error reply.
  auto first = send_held("t1", "busy");
  ASSERT_TRUE(chat->submit(bot, thread, "gone", "see", image, true, sink));
  auto turns = chat->turns(bot, thread);
  const auto stored = tarn_core::json::from_value<ChatImage>(*(*turns)[1].question.image);
  // Deleted while t1 still holds the thread, so the queued turn finds no picture when its time
  // comes.
  delete_image(folder, stored->id);
  engine->release();
  ASSERT_TRUE(first.get());
  // The turn was already answered within the first run, so this send returns its stored error
  // reply.
  EXPECT_EQ(*send("gone", "see"), answered(false, std::string(kImageGone)));
  EXPECT_EQ(engine->images().size(), 1u);
}

TEST_F(BotChatTest, EveryFourthCountedTurnStartsACaptureWhileTheSettingIsOn) {
  bool capture = false;
  // Atomic because the capture runs on a thread other than the test's, which is also why the
  // checks below wait for it.
  std::atomic<int> captures = 0;
  chat->set_capture_predicate([&](const std::string&) { return capture; });
  chat->set_memory_capture([&](BotChat& self, const std::string& b, const std::string& t) {
    self.reset_capture_count(b, t);
    ++captures;
  });
  // Turns are not counted while the setting is off, so five calls leave zero. Once it is on, three
  // calls give 3 with no capture, and the fourth starts one, whose callback sets the count back to
  // zero. The other thread keeps its own count of 1.
  for (int i = 0; i < 5; ++i) chat->count_for_capture(bot, thread);
  EXPECT_EQ(chat->capture_count(bot, thread), 0u);
  capture = true;
  for (int i = 0; i < 3; ++i) chat->count_for_capture(bot, thread);
  chat->count_for_capture(bot, "other");
  EXPECT_EQ(chat->capture_count(bot, thread), 3u);
  EXPECT_EQ(captures.load(), 0);
  chat->count_for_capture(bot, thread);
  EXPECT_TRUE(test_support::wait_for([&] { return captures.load() == 1; }));
  EXPECT_TRUE(test_support::wait_for([&] { return chat->capture_count(bot, thread) == 0; }));
  EXPECT_EQ(chat->capture_count(bot, "other"), 1u);
}

TEST_F(BotChatTest, AWakeForABotSessionIsKeptForItsDeliveryAndOtherKeysAreNotBots) {
  std::atomic<int> deliveries = 0;
  chat->set_wake_delivery([&](BotChat&, const std::string&, const std::string&) { ++deliveries; });
  chat->add_wake(bot, thread, "a note");
  EXPECT_TRUE(chat->wake(session()));
  EXPECT_TRUE(chat->wake("bot:" + bot + ":ch-team"));
  EXPECT_FALSE(chat->wake("an-agent-session"));
  EXPECT_TRUE(test_support::wait_for([&] { return deliveries.load() == 2; }));
  // This test's delivery callback takes nothing, so the wakes are still there. They come in order:
  // the note from add_wake, then an empty entry from wake(), which carries no text. Taking them
  // empties the list.
  EXPECT_EQ(chat->take_wakes(bot, thread), (std::vector<std::optional<std::string>>{"a note", std::nullopt}));
  EXPECT_TRUE(chat->take_wakes(bot, thread).empty());
  EXPECT_EQ(chat->take_wakes(bot, "ch-team"), (std::vector<std::optional<std::string>>{std::nullopt}));
}

// The machine's last owner lets it go while a wake delivery runs its turn: the
// machine goes only once the turn has written its reply and activity.
TEST_F(BotChatTest, LettingTheMachineGoWaitsForTheWakeTurnItRuns) {
  // Shared by value with the callback, so the flag lives as long as either the test or the machine
  // needs it.
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  chat->set_wake_delivery([delivered](BotChat& self, const std::string& b, const std::string& t) {
    deliver_wake_notes(self, b, t);
    *delivered = true;
  });
  chat->add_wake(bot, thread, "nota");
  engine->hold();
  chat->start_wake_delivery(bot, thread);
  ASSERT_TRUE(test_support::wait_for([&] { return engine->running(session()); }));
  // The held turn goes on only once nothing holds the machine any more.
  const std::weak_ptr<BotChat> watched = chat;
  auto go_on = std::async(std::launch::async, [&] {
    (void)test_support::wait_for([&] { return watched.expired(); });
    engine->release();
  });
  chat.reset();
  EXPECT_TRUE(*delivered) << "the wake turn was still running when the machine went";
  go_on.get();
  ASSERT_TRUE(test_support::wait_for([&] { return delivered->load(); }));
  // A wake turn stores its reply without a question, hence one message. stored_ids() reads the
  // folder directly and so still works with chat gone.
  EXPECT_EQ(stored_ids().size(), 1u) << "the wake's reply was not stored";
}

}  // namespace
}  // namespace tarn::bots
