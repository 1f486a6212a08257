/*
 * Checks the home commands and the memory commands against a real bot folder on disk. The fixture
 * creates a bot and one direct thread, and the tests write messages and confidential marks
 * straight into that thread's folder. They then call the commands and look at both the answers and
 * the files, so that a refusal is also seen to have written nothing.
 */
#include "bots/commands/bot_home_commands.hpp"

#include <gtest/gtest.h>

#include "bots/chat/chat_test_support.hpp"
#include "bots/commands/bot_chat_setup.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/home_records.hpp"
#include "bots/model/memory_records.hpp"
#include "bots/model/thread_records.hpp"
#include "bots/prompt/confidential_marks.hpp"
#include "bots/store/bot_conversation.hpp"

namespace json = tarn_core::json;

namespace tarn::bots {
namespace {

class BotHomeCommandsTest : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    // The chat is set up before any command is called, because bots_home_save_reply asks the app's
    // state for a BotChat.
    chat = setup_bot_chat(app.handle, std::make_shared<testing_support::StreamingEngine>(),
                          std::make_shared<testing_support::PlainPrompt>());
    ASSERT_NE(chat, nullptr);
    bot = create("Ana");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
    // Repeats the store's folder layout by hand, so messages and marks can be planted without
    // running a turn.
    thread_dir = root->path / bot / "threads" / thread;
  }
  /// The failure kind of a home call that must fail.
  std::string failure(const std::string& command, const std::string& args) {
    // The kind is returned as JSON, quotes included, which is why the tests compare with texts
    // like "conflict" inside a raw string.
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << ": " << reply.json;
    auto failed = json::from_json<BotHomeFailure>(reply.json);
    EXPECT_TRUE(failed) << reply.json;
    return failed ? json::to_json(failed->kind) : reply.json;
  }
  // The revision and text go through to_json, which escapes the line breaks that the notes
  // contain.
  std::string save_memory(const std::string& expected, const std::string& text) {
    return R"({"id":")" + bot + R"(","file":{"kind":"memory"},"expected":)" + json::to_json(expected) +
           R"(,"text":)" + json::to_json(text) + "}";
  }
  // The parts are joined without escaping, so ids and names given here must hold no quotes or
  // backslashes.
  std::string publish(const std::string& message, const std::string& name) {
    return R"({"id":")" + bot + R"(","thread":")" + thread + R"(","message":")" + message + R"(","name":")" + name +
           R"("})";
  }
  // A failing ASSERT leaves only this helper; the test that called it records the failure and goes
  // on.
  void store(ChatMessage message) { ASSERT_TRUE(bot_conversation::store_message(thread_dir, message)); }

  std::shared_ptr<BotChat> chat;
  std::string bot;
  std::string thread;
  std::filesystem::path thread_dir;
};

TEST_F(BotHomeCommandsTest, TheSecondSaveFromOneRevisionIsAConflict) {
  const auto start =
      ok<BotHomeDocument>("bots_home_read", R"({"id":")" + bot + R"(","file":{"kind":"memory"}})");
  // A document that was never saved has the revision "missing", and the first save has to name it.
  EXPECT_EQ(start.revision, "missing");
  const auto saved = ok<BotHomeDocument>("bots_home_save", save_memory(start.revision, "- mora em Lisboa\n"));
  EXPECT_EQ(saved.text, "- mora em Lisboa\n");
  // The file now has a newer revision, so a second save from "missing" is refused, and the file
  // keeps the first text.
  EXPECT_EQ(failure("bots_home_save", save_memory(start.revision, "- mora no Porto\n")), R"("conflict")");
  EXPECT_EQ(test_support::read_file(root->path / bot / "MEMORY.md"), "- mora em Lisboa\n");

  // "Ana" is the bot's name, not its id, and commands find a bot by id only.
  EXPECT_EQ(failure("bots_home_read", R"({"id":"Ana","file":{"kind":"memory"}})"), R"("unknownBot")");
  EXPECT_EQ(failure("bots_home_read", R"({"id":")" + bot + R"(","file":{"kind":"topic","name":"archive"}})"),
            R"("invalidName")");
  // A file kind the home does not have is refused before any work.
  EXPECT_FALSE(call("bots_home_read", R"({"id":")" + bot + R"(","file":{"kind":"secret"}})").ok);
}

TEST_F(BotHomeCommandsTest, AFinishedReplyIsPublishedOnceUnderAName) {
  // Four messages for the cases below: one by the person, one finished reply, one stopped reply
  // and one that is blank.
  store(ChatMessage{.id = "q1", .author = Author::User, .text = "Resuma", .at = 1});
  store(ChatMessage{.id = "q1-reply", .author = Author::Bot, .text = "# Resumo\nTudo certo.", .at = 2});
  store(ChatMessage{.id = "q2-reply", .author = Author::Bot, .text = "Meio", .at = 3, .stopped = true});
  store(ChatMessage{.id = "q3-reply", .author = Author::Bot, .text = "  ", .at = 4});

  // A command without a value answers null on success.
  EXPECT_EQ(call("bots_home_save_reply", publish("q1-reply", "resumo")).json, "null");
  EXPECT_EQ(failure("bots_home_save_reply", publish("q1-reply", "resumo")), R"("conflict")");
  // The same reply may be published again under another name, so the conflict above is about the
  // name and not the message.
  EXPECT_EQ(call("bots_home_save_reply", publish("q1-reply", "resumo-dois")).json, "null");
  const auto index = ok<BotHomeIndex>("bots_home_list", R"({"id":")" + bot + R"("})");
  ASSERT_EQ(index.reports.size(), 2u);
  EXPECT_EQ(index.reports[0].name, "resumo");
  // Still one version: the refused second publish added none.
  EXPECT_EQ(index.reports[0].versions, std::vector<std::uint32_t>{1});
  const auto report = ok<BotHomeDocument>(
      "bots_home_read", R"({"id":")" + bot + R"(","file":{"kind":"report","name":"resumo","version":1}})");
  EXPECT_EQ(report.text, "# Resumo\nTudo certo.");

  struct Refusal {
    const char* what;
    std::string message;
    std::string name;
    const char* kind;
  };
  // Each row breaks one rule only. The last one uses a reply that was published twice above, so
  // just the capital letter in its name can be the cause: "resumo" passed.
  const Refusal refusals[] = {
      {"the person's message", "q1", "pessoa", R"("invalidRequest")"},
      {"a blank reply", "q3-reply", "vazio", R"("invalidRequest")"},
      {"a stopped reply", "q2-reply", "parado", R"("stopped")"},
      {"no such message", "q9-reply", "nada", R"("notFound")"},
      {"a bad report name", "q1-reply", "Resumo", R"("invalidName")"},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(failure("bots_home_save_reply", publish(r.message, r.name)), r.kind) << r.what;
  }
}

TEST_F(BotHomeCommandsTest, AConfidentialThreadsReplyCannotBePublished) {
  store(ChatMessage{.id = "q1", .author = Author::User, .text = "segredo", .at = 1});
  store(ChatMessage{.id = "q1-reply", .author = Author::Bot, .text = "Guardado.", .at = 2});
  store(ChatMessage{.id = "q2-reply", .author = Author::Bot, .text = "Outro.", .at = 3});
  // Only q1 is marked, while the reply published below is q2-reply.
  ASSERT_TRUE(update_confidential_marks(thread_dir, [](Ledger& ledger) { mark(ledger, "q1"); }));
  // Any mark protects the whole thread, also a reply that is not marked.
  EXPECT_EQ(failure("bots_home_save_reply", publish("q2-reply", "outro")), R"("confidential")");
  // With unreadable marks nobody can tell whether the thread is private, so the answer must stay
  // confidential.
  test_support::write_file(thread_dir / "confidential.json", "not json");
  EXPECT_EQ(failure("bots_home_save_reply", publish("q2-reply", "outro")), R"("confidential")");
  // The first version of a report named "outro" would be stored here; neither refusal may have
  // created it.
  EXPECT_FALSE(std::filesystem::exists(root->path / bot / "artifacts" / "outro" / "versions" / "000001.md"));
}

TEST_F(BotHomeCommandsTest, MemoryIsShownWithItsLoadAndSavedRedacted) {
  const std::string args = R"({"id":")" + bot + R"("})";
  const auto empty = ok<MemoryView>("bots_memory", args);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.lines, 0u);
  EXPECT_EQ(empty.max_lines, 200u);
  EXPECT_EQ(empty.max_bytes, 24576u);

  std::string lines;
  for (int i = 0; i < 250; ++i) lines += "linha " + std::to_string(i) + "\n";
  const auto saved = ok<MemoryView>("bots_memory_save", R"({"id":")" + bot + R"(","text":)" +
                                                            json::to_json(lines + "api_key=abcdef\n") + "}");
  // 250 numbered lines and the key line make 251. They take under 3,000 bytes, far below 24,576,
  // so it is the limit of 200 lines that cuts the loaded part.
  EXPECT_EQ(saved.lines, 251u);
  EXPECT_EQ(saved.loaded_lines, 200u);
  // The six characters of "abcdef" give way to a marker with their count, while the key's name
  // stays.
  EXPECT_TRUE(saved.text.ends_with("api_key=«redacted 6 chars»\n")) << saved.text.substr(saved.text.size() - 40);
  // Reading again gives the redacted text, so the redaction is in what was stored and not just in
  // the answer.
  EXPECT_EQ(ok<MemoryView>("bots_memory", args).text, saved.text);

  // 262,145 is 256 × 1024 + 1, one byte over the limit. The `this->` is needed because the new
  // variable hides the method of the same name in its own initializer.
  auto refused = this->refused("bots_memory_save",
                               R"({"id":")" + bot + R"(","text":)" + json::to_json(std::string(262145, 'x')) + "}");
  EXPECT_EQ(refused.message, "the memory note is not valid: the memory can hold up to 256 KB");
  EXPECT_EQ(this->refused("bots_memory", R"({"id":"nobody"})").message, "there is no bot with that id");
  // The refused save left the earlier memory in place.
  EXPECT_EQ(ok<MemoryView>("bots_memory", args).text, saved.text);
}

}  // namespace
}  // namespace tarn::bots
