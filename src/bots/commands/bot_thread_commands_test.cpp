/*
 * Runs the sidebar's thread commands through the fixture's helpers and checks both the answers and
 * the folders under the bots root. Threads are made by the commands themselves, while messages are
 * written straight into a thread's folder, so no engine or turn is involved. The tests cover the
 * first thread that listing makes, the order by activity, renaming and deletion, which refusal
 * wins when several apply, and the one-line previews.
 */
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/thread_records.hpp"

#include <cctype>
#include <filesystem>
#include <map>

#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_thread.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

namespace fs = std::filesystem;

class BotThreadCommands : public testing_support::BotCommandsTest {
 protected:
  std::vector<ThreadSummary> threads(const std::string& bot) {
    return ok<std::vector<ThreadSummary>>("bots_threads", R"({"id":")" + bot + R"("})");
  }
  ThreadSummary new_thread(const std::string& bot) {
    return ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})");
  }
  fs::path thread_dir(const std::string& bot, const std::string& thread) {
    return root->path / bot / "threads" / thread;
  }
  // The caller sets the author and the time, so a test decides which message is the latest. A
  // failed ASSERT ends only this helper, not the test that called it.
  void say(const std::string& bot, const std::string& thread, ChatMessage message) {
    ASSERT_TRUE(bot_conversation::append_messages(thread_dir(bot, thread), {std::move(message)}));
  }
};

TEST_F(BotThreadCommands, ListingGivesABotItsFirstThreadOnceAndLeavesForeignFoldersAlone) {
  const std::string bot = create("Helper");
  // This name is not a thread id: listing must not count the folder as the bot's first thread, and
  // must not remove it either.
  fs::create_directories(root->path / bot / "threads" / "notes");
  const auto first = threads(bot);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(bot_thread::is_thread_id(first[0].id));
  EXPECT_EQ(first[0].title, "");
  EXPECT_EQ(first[0].created_at, first[0].updated_at);
  // The second listing has to find the thread the first one made, not make another.
  const auto again = threads(bot);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].id, first[0].id);
  EXPECT_TRUE(fs::is_directory(root->path / bot / "threads" / "notes"));
}

TEST_F(BotThreadCommands, ThreadsAreCreatedRenamedListedByActivityAndDeleted) {
  const std::string bot = create("Helper");
  const ThreadSummary older = new_thread(bot);
  const ThreadSummary newer = new_thread(bot);
  EXPECT_NE(older.id, newer.id);
  // The newer thread is dated a minute back, so the write below is later in
  // whole seconds: a conversation written later makes its thread the most
  // recently active one.
  const fs::path newer_dir = thread_dir(bot, newer.id);
  // The backdated creation time also serves the rename below, which must change the title and keep
  // this value.
  ASSERT_TRUE(bot_thread::write_thread_meta(newer_dir, Meta{"", newer.created_at - 60}));
  // The folder's own write time moves back as well, so the file system does not date this thread
  // as the latest.
  fs::last_write_time(newer_dir, fs::last_write_time(newer_dir) - std::chrono::minutes(1));
  say(bot, older.id, ChatMessage{.id = "m1", .text = "hello", .at = newer.created_at + 50});
  auto listed = threads(bot);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, older.id);
  EXPECT_EQ(listed[1].id, newer.id);

  const auto args = [&](const std::string& title) {
    return R"({"id":")" + bot + R"(","thread":")" + newer.id + R"(","title":)" + json::to_json(title) + "}";
  };
  // The blanks around a title are trimmed before it is stored.
  EXPECT_EQ(ok<ThreadSummary>("bots_thread_rename", args("  Plans  ")).title, "Plans");
  const auto stored = bot_thread::read_thread_meta(thread_dir(bot, newer.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "Plans");
  EXPECT_EQ(stored->created_at, newer.created_at - 60);
  // Sixty characters is the longest title accepted; the refusal test below uses 61.
  EXPECT_EQ(ok<ThreadSummary>("bots_thread_rename", args(std::string(60, 'x'))).title, std::string(60, 'x'));
  EXPECT_EQ(ok<ThreadSummary>("bots_thread_rename", args("   ")).title, "");

  const auto deleted = call("bots_thread_delete", R"({"id":")" + bot + R"(","thread":")" + older.id + R"("})");
  ASSERT_TRUE(deleted.ok) << deleted.json;
  // A command that returns nothing on success answers with JSON null.
  EXPECT_EQ(deleted.json, "null");
  EXPECT_FALSE(fs::exists(thread_dir(bot, older.id)));
  listed = threads(bot);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, newer.id);
}

TEST_F(BotThreadCommands, RefusalsNameTheBotFirstThenTheTitleThenTheThread) {
  const std::string bot = create("Helper");
  const std::string thread = new_thread(bot).id;
  // On a file system that ignores case, the upper-case form would still lead to the real folder,
  // so this case expects the spelling of the id itself to be refused.
  const std::string upper = [&] {
    std::string id = thread;
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  }();
  const std::string long_title = std::string(61, 'x');
  struct Case {
    std::string command;
    std::string args;
    std::string message;
  };
  // The object is left open, so a case can append a title; each case has to add the closing brace
  // itself.
  const auto ids = [](const std::string& b, const std::string& t) {
    return R"({"id":")" + b + R"(","thread":")" + t + R"(")";
  };
  // Some cases are wrong in two ways to fix the order of the checks. An unknown bot with a
  // 61-character title reports the bot, and a known bot with thread "0123" and that same title
  // reports the title. Only with a valid title does the thread id come up, here in upper case, one
  // character short and one character too long.
  const std::vector<Case> cases = {
      {"bots_threads", R"({"id":"nobody"})", "there is no bot with that id"},
      {"bots_thread_create", R"({"id":"../x"})", "there is no bot with that id"},
      {"bots_thread_rename", ids("nobody", thread) + R"(,"title":")" + long_title + R"("})",
       "there is no bot with that id"},
      {"bots_thread_rename", ids(bot, "0123") + R"(,"title":")" + long_title + R"("})",
       "a thread title has up to 60 characters"},
      {"bots_thread_rename", ids(bot, upper) + R"(,"title":"x"})", "there is no thread with that id"},
      {"bots_thread_rename", ids(bot, thread.substr(1)) + R"(,"title":"x"})", "there is no thread with that id"},
      {"bots_thread_delete", ids(bot, thread + "0") + "}", "there is no thread with that id"},
      {"bots_thread_delete", ids("nobody", thread) + "}", "there is no bot with that id"},
  };
  for (const Case& c : cases) {
    const auto failure = refused(c.command, c.args);
    // The kind is the same for all the cases, so the message alone tells which check refused.
    EXPECT_EQ(failure.kind, error::IpcErrorKind::InvalidBot) << c.command << " " << c.args;
    EXPECT_EQ(failure.message, c.message) << c.command << " " << c.args;
  }
  // The near-miss ids and the unknown bot in the delete cases must not have removed the real
  // thread.
  EXPECT_TRUE(fs::exists(thread_dir(bot, thread)));
}

TEST_F(BotThreadCommands, PreviewsShowEachBotsLatestShownMessageAsOneShortLine) {
  const std::string chatty = create("Chatty");
  const std::string silent = create("Silent");
  const std::string pictures = create("Pictures");
  const std::string chatty_thread = new_thread(chatty).id;
  say(chatty, chatty_thread, ChatMessage{.id = "q", .text = "first", .at = 10});
  say(chatty, chatty_thread,
      ChatMessage{.id = "a", .author = Author::Bot, .text = "  many\n\twords " + std::string(200, 'y'), .at = 20});
  const std::string silent_thread = new_thread(silent).id;
  // An error is not a message the preview shows, so a bot whose thread holds nothing else is left
  // out of the answer.
  say(silent, silent_thread, ChatMessage{.id = "e", .author = Author::Error, .text = "failed", .at = 30});
  const std::string pictures_thread = new_thread(pictures).id;
  // The text is blank but an image is attached, so the preview falls back to a fixed label.
  say(pictures, pictures_thread,
      ChatMessage{.id = "p", .text = " ", .at = 40, .image = json::parse(R"({"id":"x"})").value()});

  const auto previews = ok<std::vector<BotMessagePreview>>("bots_message_previews", "{}");
  ASSERT_EQ(previews.size(), 2u) << json::to_json(previews);
  std::map<std::string, BotMessagePreview> by_bot;
  // Keyed by bot, so the checks do not depend on the order of the answer.
  for (const auto& preview : previews) by_bot[preview.bot] = preview;
  const BotMessagePreview& text = by_bot.at(chatty);
  EXPECT_EQ(text.thread, chatty_thread);
  EXPECT_EQ(text.author, Author::Bot);
  EXPECT_EQ(text.at, 20u);
  // Runs of white space collapse to one blank and the leading ones go. "many words " takes 11
  // characters and 149 more make 160, after which the ellipsis stands for the rest of the 200.
  EXPECT_EQ(text.text, "many words " + std::string(149, 'y') + "…");
  EXPECT_EQ(by_bot.at(pictures).text, "Image attachment");
  EXPECT_FALSE(by_bot.contains(silent));
  // Reading previews made no thread for a bot that had none.
  const std::string fresh = create("Fresh");
  ok<std::vector<BotMessagePreview>>("bots_message_previews", "{}");
  EXPECT_FALSE(fs::exists(root->path / fresh / "threads"));
}

}  // namespace
}  // namespace tarn::bots
