// Memory capture as a chat runs it: the fourth answered turn of a thread reads
// its new messages, private ones left out, and files what the model picked.
#include <gtest/gtest.h>

#include <mutex>

#include "bots/chat/chat_test_support.hpp"
#include "bots/chat/memory_capture.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/engines/claude/claude_test_support.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/prompt/confidential_marks.hpp"
#include "bots/store/bot_memory.hpp"
#include "support/wait_for.hpp"

namespace json = tarn_core::json;

namespace tarn::bots {
namespace {

// Answers each turn "ok" and each one-shot question with the notes it was given.
class NoteTakingEngine final : public BotEngine {
 public:
  // Streams and returns the same text without adding to `asked_`, so the turns of a chat never
  // count among the questions the tests inspect.
  std::expected<TurnOutcome, std::string> run_turn(std::string_view, std::string_view, DeltaSink& sink) override {
    sink.delta("ok");
    return TurnOutcome{"ok", true, false};
  }
  std::expected<std::string, std::string> run_prompt(const std::filesystem::path&, std::string_view system_prompt,
                                                     std::string_view message) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure check, so `asked()` also holds the questions that got an error
    // back.
    asked_.push_back({std::string(system_prompt), std::string(message)});
    if (failing_) return std::unexpected(std::string("the model is unreachable"));
    return answer_;
  }
  bool stop(std::string_view) override { return false; }
  bool supports_private(std::string_view) override { return false; }
  std::expected<TurnOutcome, std::string> run_turn_with_image(std::string_view session, std::string_view prompt,
                                                              bool, const std::optional<TurnImage>&,
                                                              DeltaSink& sink) override {
    // The image and the flag are ignored; this kind of turn is answered like a plain one.
    return run_turn(session, prompt, sink);
  }
  std::expected<TurnOutcome, std::string> run_private_turn(std::string_view session, std::string_view prompt, bool,
                                                           DeltaSink& sink) override {
    return run_turn(session, prompt, sink);
  }

  void answer_with(std::string answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void fail(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  std::vector<std::pair<std::string, std::string>> asked() {
    std::lock_guard lock(mutex_);
    // Returns a copy, which the test can read after the lock is released even if another question
    // arrives.
    return asked_;
  }

 private:
  // Guards the answer, the failure switch and the recorded questions, since a capture started by
  // the chat can run beside the test's own thread.
  std::mutex mutex_;
  // A well-formed reply that picks nothing, so a test that sets no answer gets no notes from the
  // model.
  std::string answer_ = R"({"notes":[]})";
  bool failing_ = false;
  std::vector<std::pair<std::string, std::string>> asked_;
};

class MemoryCaptureCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    // Needs the app handle of the base fixture, so the base SetUp runs first; bot and thread are
    // then created through the commands.
    chat = setup_bot_chat(app.handle, engine, std::make_shared<testing_support::PlainPrompt>());
    ASSERT_NE(chat, nullptr);
    // Says yes to whatever it is asked, so the predicate never holds back a capture in these
    // tests.
    chat->set_capture_predicate([](const std::string&) { return true; });
    bot = create("Ana");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
  }
  void send(const std::string& turn, const std::string& text) {
    // `json::to_json` supplies the quotes and escapes of the text, so the literal adds none around
    // it. The ids are pasted in raw and must need no escaping.
    ok<Submitted>("bots_queue_send", R"({"id":")" + bot + R"(","thread":")" + thread + R"(","turn":")" + turn +
                                         R"(","text":)" + json::to_json(text) + "}");
  }

  std::shared_ptr<NoteTakingEngine> engine = std::make_shared<NoteTakingEngine>();
  std::shared_ptr<BotChat> chat;
  std::string bot;
  std::string thread;
};

TEST_F(MemoryCaptureCommandsTest, TheFourthAnsweredTurnFilesWhatTheModelPicked) {
  // The reply opens with prose, so the JSON object has to be found inside the text. The two topics
  // take different routes: "memory" ends in MEMORY.md, "Carro" in memory/carro.md.
  engine->answer_with(
      "Aqui está: {\"notes\":[{\"topic\":\"memory\",\"text\":\"Mora em Lisboa\"},"
      "{\"topic\":\"Carro\",\"text\":\"Tem um carro azul\",\"title\":\"Carro\"}]}");
  const std::filesystem::path thread_dir = root->path / bot / "threads" / thread;
  send("t1", "Eu moro em Lisboa");
  // The mark has to be in place before the fourth turn sets off the capture. The marked turn still
  // counts towards the four, although its text is left out.
  ASSERT_TRUE(update_confidential_marks(thread_dir, [](Ledger& ledger) { mark(ledger, "t1"); }));
  send("t2", "Meu carro é azul");
  send("t3", "Bom dia");
  // Three answered turns are one short of a capture, so the model has not been asked yet.
  EXPECT_TRUE(engine->asked().empty());
  send("t4", "Até logo");

  const std::filesystem::path memory = root->path / bot / "MEMORY.md";
  // The notes are filed after the send has returned, and each topic has its own file, so both are
  // awaited before either is compared.
  ASSERT_TRUE(test_support::wait_for([&] { return memory::read_memory_text(root->path / bot).contains("percebido"); }));
  ASSERT_TRUE(test_support::wait_for([&] { return std::filesystem::exists(root->path / bot / "memory" / "carro.md"); }));
  const std::string today = memory::local_date_today();
  // Compared as a whole, which also proves that the "Carro" note was not written here as well.
  EXPECT_EQ(test_support::read_file(memory), "- [" + today + "] Mora em Lisboa (percebido)\n");
  // Only the ending is compared, as the topic file may hold other text ahead of the note.
  EXPECT_TRUE(test_support::read_file(root->path / bot / "memory" / "carro.md")
                  .ends_with("- [" + today + "] Tem um carro azul (percebido)\n"));

  const auto asked = engine->asked();
  // Stops the test here on a wrong count, because the lines below index the first question.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].first, kCaptureSystemPrompt);
  // The private message never reaches the model; the others do, under the person's label.
  EXPECT_FALSE(asked[0].second.contains("Eu moro em Lisboa"));
  EXPECT_TRUE(asked[0].second.contains("Pessoa: Meu carro é azul"));
  EXPECT_TRUE(asked[0].second.contains("Pessoa: Até logo"));
  // Four turns were answered, yet the count reads 0 once their capture is done.
  EXPECT_EQ(chat->capture_count(bot, thread), 0u);
}

TEST_F(MemoryCaptureCommandsTest, EachMessageIsReadOnceUnlessTheModelCouldNotBeAsked) {
  send("t1", "Eu moro em Lisboa");
  // A capture object of the test's own, called directly, so the test decides when messages are
  // read. The two turns sent here stay below the four at which the chat starts a capture itself.
  MemoryCapture capture(engine);
  engine->fail(true);
  capture.capture(*chat, bot, thread);
  // A failed question leaves the cursor at 0, so the same message is offered again on the next
  // call.
  EXPECT_EQ(capture.captured(bot, thread), 0u);
  engine->fail(false);
  capture.capture(*chat, bot, thread);
  // One turn adds two messages, the person's text and the engine's "ok", so the cursor moves from
  // 0 to 2.
  EXPECT_EQ(capture.captured(bot, thread), 2u);
  // The failed attempt and the successful one are both recorded; index 1 is the retry, which
  // carries the message again.
  ASSERT_EQ(engine->asked().size(), 2u);
  EXPECT_TRUE(engine->asked()[1].second.contains("Pessoa: Eu moro em Lisboa"));
  // Nothing new from the person: the cursor stays at the end and the model is not asked.
  capture.capture(*chat, bot, thread);
  EXPECT_EQ(engine->asked().size(), 2u);
  send("t2", "E trabalho no porto");
  capture.capture(*chat, bot, thread);
  ASSERT_EQ(engine->asked().size(), 3u);
  // The cursor stood at 2, so this question starts with the second turn and the first message is
  // not repeated.
  EXPECT_FALSE(engine->asked()[2].second.contains("Lisboa"));
  // Two turns of two messages each: 2 + 2 = 4.
  EXPECT_EQ(capture.captured(bot, thread), 4u);
}

// The same through the real Claude Code, its model the local fake server that answers every request with notes.
class RealClaudeCaptureTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    // Takes the bots folder from the base fixture, which therefore has to be set up before the
    // engine is built.
    auto engine = std::make_shared<claude::ClaudeCli>(
        claude::ClaudeCliOptions{.home = std::getenv("HOME"), .bots_root = root->path});
    chat = setup_bot_chat(app.handle, engine, std::make_shared<testing_support::PlainPrompt>());
    ASSERT_NE(chat, nullptr);
    chat->set_capture_predicate([](const std::string&) { return true; });
    bot = create("Ana");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
  }

  // Declared ahead of `claude`, whose initializer reads this path; members are initialized in the
  // order of their declaration.
  std::filesystem::path requests = test_support::make_temp_dir("requests") / "requests.jsonl";
  claude::testing::RealClaude claude{
      {"--reply", R"({"notes":[{"topic":"memory","text":"Prefere café sem açúcar"}]})", "--requests", requests.string()}};
  std::shared_ptr<BotChat> chat;
  std::string bot;
  std::string thread;
};

TEST_F(RealClaudeCaptureTest, TheFourthTurnFilesTheModelsNoteAsPerceived) {
  // The fake server gives the same reply whatever is sent, so the four turns can share one text.
  for (const char* turn : {"t1", "t2", "t3", "t4"}) {
    ok<Submitted>("bots_queue_send", R"({"id":")" + bot + R"(","thread":")" + thread + R"(","turn":")" + turn +
                                         R"(","text":"Gosto de café sem açúcar"})");
  }
  const std::filesystem::path bot_dir = root->path / bot;
  // The long limit leaves room for a real program to work through four turns and then the capture.
  ASSERT_TRUE(test_support::wait_for([&] { return memory::read_memory_text(bot_dir).contains("(percebido)"); },
                                     std::chrono::seconds(120)));
  // Equality with a single line shows that the note was filed once, not once per turn.
  EXPECT_EQ(memory::read_memory_text(bot_dir),
            "- [" + memory::local_date_today() + "] Prefere café sem açúcar (percebido)\n");
  // The capture's request carried the archivist's instructions to the model.
  EXPECT_TRUE(test_support::read_file(requests).contains("arquivista da mem"));
}

}  // namespace
}  // namespace tarn::bots
