/*
 * Drives BotChat with a fake engine over a bot thread in a temporary folder, covering turns that
 * Tarn starts, notes kept for a busy thread, messages queued behind a running turn and access
 * requests. To get a busy thread, a test holds the engine, starts a turn on a second thread of
 * execution, acts while that turn is stuck, then releases it. Results are judged by the messages
 * read back from the store and by the prompts the engine recorded.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/chat_test_support.hpp"
#include "bots/chat/wake_delivery.hpp"
#include "bots/store/bot_access.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

using testing_support::CollectingSink;

class WakeTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion inside a called function does not return from SetUp, so HasFailure is
    // checked before the made values are used.
    const auto made = testing_support::make_bot_thread(root);
    ASSERT_FALSE(HasFailure());
    bot = made.bot;
    thread = made.thread;
    folder = made.folder;
  }
  std::string session() const { return conversation_key(bot, thread); }
  // Returns with the turn already running, so whatever the test does next meets a busy thread. The
  // caller must release the engine before it calls get() or drops the future, because a future
  // from std::async blocks in its destructor until the task ends.
  std::future<std::expected<Submitted, std::string>> send_held(const std::string& turn) {
    // The hold comes before the submit; otherwise the turn could finish before the wait below sees
    // it running.
    engine->hold();
    // The turn id is captured by value because the task outlives this call and its reference
    // parameter.
    auto running = std::async(std::launch::async, [this, turn] {
      return chat->submit(bot, thread, turn, "busy now", std::nullopt, true, sink);
    });
    EXPECT_TRUE(test_support::wait_for([&] { return engine->running(session()); }));
    return running;
  }
  std::vector<ChatMessage> stored() { return bot_conversation::read_all_messages(folder).value(); }
  // The reply of a finished turn is the newest message without a card.
  std::string last_text() { return stored().back().text; }

  std::filesystem::path root = test_support::make_temp_dir("wake-turn") / "bots";
  std::shared_ptr<testing_support::StreamingEngine> engine = std::make_shared<testing_support::StreamingEngine>();
  // Members are built in declaration order, so root and engine must stay above chat, which takes
  // both.
  std::shared_ptr<BotChat> chat =
      std::make_shared<BotChat>(root, engine, std::make_shared<testing_support::PlainPrompt>());
  CollectingSink sink;
  std::string bot;
  std::string thread;
  std::filesystem::path folder;
};

TEST_F(WakeTurnTest, AWakeTurnAnswersTheNoteAfterTheConversationAndStoresItsReplyLast) {
  auto first = chat->wake_turn(bot, thread, "primeira nota", sink);
  ASSERT_TRUE(first) << first.error();
  // An empty conversation: the history part is empty, the note follows.
  EXPECT_TRUE(engine->prompts().back().ends_with(
      "\n\nConversa até agora, da mais antiga para a mais nova:\n\n\n[Tarn] primeira nota"))
      << engine->prompts().back();
  EXPECT_TRUE(engine->prompts().back().starts_with("Agora: ")) << engine->prompts().back();
  // The suffix "-reply" has 6 characters, which leaves 36 for the part before it, 42 in all.
  EXPECT_EQ(first->id.size(), 36u + 6u);
  EXPECT_TRUE(first->id.ends_with("-reply"));
  EXPECT_EQ(first->author, Author::Bot);

  ASSERT_TRUE(chat->submit(bot, thread, "t1", "olá", std::nullopt, false, sink));
  auto second = chat->wake_turn(bot, thread, "segunda nota", sink);
  ASSERT_TRUE(second) << second.error();
  const std::string prompt = engine->prompts().back();
  EXPECT_NE(prompt.find("Pessoa: olá"), std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with("\n\n[Tarn] segunda nota")) << prompt;
  const auto messages = stored();
  // One reply to the first note, the person's message with its reply, and one reply to the second
  // note make 1 + 2 + 1 = 4. The notes themselves are not stored as messages.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages.back().id, second->id);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(chat->wake_turn(bot, "0123456789abcdef0123456789abcdef", "x", sink).error(), "there is no thread with that id");
  EXPECT_EQ(chat->wake_turn("nobody", thread, "x", sink).error(), "there is no bot with that id");
}

TEST_F(WakeTurnTest, ANoteForABusyThreadWaitsAndIsDeliveredAfterTheNextAnswer) {
  auto held = send_held("t1");
  EXPECT_EQ(chat->wake_turn(bot, thread, "nota", sink).error(), kBotBusy);
  // The refused call above does not keep the note; add_wake does. The delivery right after it
  // meets the busy thread and must leave the note waiting, since the later delivery still has to
  // find it.
  chat->add_wake(bot, thread, "nota");
  deliver_wake_notes(*chat, bot, thread);
  engine->release();
  ASSERT_TRUE(held.get());
  // Only the person's turn has reached the engine: the end of that turn does not deliver the note
  // by itself.
  EXPECT_EQ(engine->prompts().size(), 1u);

  std::vector<ChatMessage> announced;
  // Set only now, so the messages of the first turn are not counted. The lambda refers to a local
  // vector, so nothing may be added to the chat once the test body has ended.
  chat->set_message_added_hook([&](const std::string& key, const ChatMessage& m) {
    EXPECT_EQ(key, session());
    announced.push_back(m);
  });
  deliver_wake_notes(*chat, bot, thread);
  ASSERT_EQ(engine->prompts().size(), 2u);
  EXPECT_TRUE(engine->prompts().back().ends_with("[Tarn] nota"));
  // The reply is announced and the note is not, which is why one delivery gives one message.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].id, stored().back().id);
  // The delivered note has left the waiting list, so it cannot be answered twice.
  EXPECT_FALSE(chat->take_first_wake(bot, thread));
}

// Each turn Tarn starts in a thread answers, on the same worker, what the
// person sent while it ran, before the thread is free again.
TEST_F(WakeTurnTest, AMessageSentWhileTarnsTurnRunsIsAnsweredRightAfterIt) {
  struct Case {
    const char* kind;
    // Gives true only when Tarn's own turn ended well, so both kinds of turn can share the steps
    // below.
    std::function<bool()> run;
  };
  const std::vector<Case> cases{
      {"wake", [&] { return chat->wake_turn(bot, thread, "nota", sink).has_value(); }},
      {"trigger",
       [&] {
         auto ended = chat->trigger_turn(bot, thread, "disparo", sink);
         // A trigger turn can return a value without having finished, so the value itself is
         // checked too.
         return ended && *ended == TriggerTurnEnd::Finished;
       }},
  };
  for (const Case& c : cases) {
    // Both cases write to the same thread, so each needs its own id: "t-wake", then "t-trigger".
    const std::string turn = std::string("t-") + c.kind;
    engine->hold();
    auto running = std::async(std::launch::async, c.run);
    ASSERT_TRUE(test_support::wait_for([&] { return engine->running(session()); })) << c.kind;
    auto sent = chat->submit(bot, thread, turn, "e mais isto", std::nullopt, true, sink);
    ASSERT_TRUE(sent && std::holds_alternative<Queued>(*sent)) << c.kind;
    engine->release();
    EXPECT_TRUE(running.get()) << c.kind;
    // running.get() has already returned, so finding "t-wake-reply" last shows that the queued
    // message was answered before Tarn's call came back.
    EXPECT_EQ(stored().back().id, turn + "-reply") << c.kind << ": the queued message waits unanswered";
    EXPECT_TRUE(chat->turns(bot, thread).value().empty()) << c.kind;
    EXPECT_FALSE(chat->is_busy(bot, thread)) << c.kind;
  }
}

TEST_F(WakeTurnTest, ARequestWrittenDuringATurnIsStoredOnceAndAnsweredOnlyOnceItsReplyLanded) {
  auto held = send_held("t1");
  const AccessRequest asked{.kind = RequestKind::Commands, .items = {"make *", "git status"}};
  // The result has two levels: an error when storing fails, and an empty value when the same
  // request is already waiting.
  auto first = chat->store_request(session(), asked, "Posso rodar comandos?");
  ASSERT_TRUE(first && *first) << (first ? "already waiting" : first.error());
  EXPECT_EQ((*first)->thread, thread);
  // The card names the reply of the turn in progress, although that reply is not stored yet.
  EXPECT_EQ((*first)->message.request->after_reply, "t1-reply");
  EXPECT_EQ((*first)->message.speaker, bot);
  // The same items in another order are the same request.
  auto again = chat->store_request(session(), AccessRequest{.kind = RequestKind::Commands, .items = {"git status", "make *"}},
                                   "de novo");
  ASSERT_TRUE(again);
  // A duplicate is a success without a value, and the count of three messages below shows that no
  // second card was written.
  EXPECT_FALSE(*again);

  const std::string id = (*first)->message.id;
  const auto approve = [](const AccessRequest&) -> std::expected<std::string, std::string> { return "feito"; };
  // The card cannot be answered while its turn runs. The refusal leaves it waiting, so the same id
  // works after the release.
  EXPECT_EQ(chat->answer_request(bot, thread, id, approve).error(), kBotBusy);
  engine->release();
  ASSERT_TRUE(held.get());
  // The reply landed above the card.
  const auto messages = stored();
  // The person's message, the reply and the card. The card was written before the reply, yet it
  // ends up below it.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1].id, "t1-reply");
  EXPECT_EQ(messages[2].id, id);

  auto answered = chat->answer_request(bot, thread, id, approve);
  ASSERT_TRUE(answered) << answered.error();
  // The text returned by the approve function is passed on as the text of the answer.
  EXPECT_EQ(answered->text, "feito");
  EXPECT_EQ(answered->kind, RequestKind::Commands);
  EXPECT_EQ(stored()[2].request->state, AccessState::Approved);
  // An answered card takes neither a second approval nor a late refusal, and the id of a message
  // that carries no request gets the same error.
  EXPECT_EQ(chat->answer_request(bot, thread, id, approve).error(), kNoWaitingRequest);
  EXPECT_EQ(chat->answer_request(bot, thread, id, {}).error(), kNoWaitingRequest);
  EXPECT_EQ(chat->answer_request(bot, thread, "t1-reply", approve).error(), kNoWaitingRequest);
}

TEST_F(WakeTurnTest, AFailedApprovalLeavesTheCardPendingAndARefusalOnlyMarksIt) {
  auto stored_request = chat->store_request(session(), AccessRequest{.kind = RequestKind::Project, .items = {"p"}}, "?");
  ASSERT_TRUE(stored_request && *stored_request);
  // No turn is running here, so there is no reply for the card to wait for.
  EXPECT_FALSE((*stored_request)->message.request->after_reply);
  const std::string id = (*stored_request)->message.id;
  // The error of the approve function comes back unchanged and the state is not touched, so the
  // person can answer the same card again.
  auto failed = chat->answer_request(bot, thread, id, [](const AccessRequest&) -> std::expected<std::string, std::string> {
    return std::unexpected(std::string(kProjectGone));
  });
  EXPECT_EQ(failed.error(), kProjectGone);
  EXPECT_EQ(stored().back().request->state, AccessState::Pending);
  // An empty function stands for a refusal: there is nothing to run, only the state changes.
  auto denied = chat->answer_request(bot, thread, id, {});
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->kind, RequestKind::Project);
  EXPECT_EQ(stored().back().request->state, AccessState::Denied);
  // Neither storing nor answering a request starts a turn.
  EXPECT_TRUE(engine->prompts().empty());
}

}  // namespace
}  // namespace tarn::bots
