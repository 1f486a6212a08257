/*
 * Exercises the thread store against real temporary folders, reading back files, permissions and
 * links as well as return values. Since a thread's activity depends partly on its folder's
 * modification time, the tests set that time by hand where order matters, and do so after writing
 * into the folder, because adding an entry moves it. Threads are made either through create_thread
 * or by writing thread.json directly, the latter to get creation times and broken contents the
 * store would not write itself.
 */
#include "bots/store/bot_thread.hpp"

#include "bots/store/bot_conversation.hpp"
#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace tarn::bots::bot_thread {
namespace {

namespace fs = std::filesystem;
using test_support::make_temp_dir;
using test_support::read_file;
using test_support::write_file;

// A well-formed id that is easy to spot in failure output.
const std::string kThread = std::string(32, 'a');

// Sets access and modification time alike. A failed assertion here leaves only this helper, not
// the test that called it.
void set_mtime(const fs::path& path, std::int64_t secs) {
  const struct utimbuf times{secs, secs};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(BotThread, ListingABotWithoutThreadsCreatesItsFirst) {
  const fs::path bot = make_temp_dir("bot");
  // Taken before the call, giving a lower bound for the creation time without fixing the clock.
  const auto before = tarn_core::unix_secs::now_secs();
  auto threads = list_threads(bot);
  ASSERT_TRUE(threads) << threads.error().message();
  ASSERT_EQ(threads->size(), 1u);
  const ThreadSummary& first = threads->front();
  EXPECT_TRUE(is_thread_id(first.id));
  EXPECT_EQ(first.title, "");
  EXPECT_GE(first.created_at, before);
  // A fresh thread reports one and the same clock reading for both times.
  EXPECT_EQ(first.updated_at, first.created_at);
  const fs::path meta = bot / "threads" / first.id / "thread.json";
  // Compares the exact text, so a change of key names, key order or indentation shows up here.
  EXPECT_EQ(read_file(meta), "{\n  \"title\": \"\",\n  \"createdAt\": " + std::to_string(first.created_at) + "\n}");
  struct stat info {};
  ASSERT_EQ(::stat(meta.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(meta.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // "ch-general" is not a thread id, so the bot's most recent thread is used.
  EXPECT_EQ(load_thread(bot, "ch-general").value(), first.id);
  // Neither the load nor this second listing may add another thread.
  EXPECT_EQ(list_threads(bot)->size(), 1u);
}

TEST(BotThread, ListsOnlyWellNamedReadableThreadsNewestFirst) {
  const fs::path bot = make_temp_dir("bot");
  const std::string older(32, '1');
  const std::string newer = "auto-" + std::string(32, '2');
  write_file(bot / "threads" / older / "thread.json", R"({"title":"Old","createdAt":100})");
  // Has no title, yet the thread must still be listed.
  write_file(bot / "threads" / newer / "thread.json", R"({"createdAt":200})");
  set_mtime(bot / "threads" / older, 100);
  set_mtime(bot / "threads" / newer, 200);
  // Upper case, one digit short, and one digit short after the prefix: each breaks the id rule in
  // a different way.
  for (const std::string& bad : {std::string(32, 'A'), std::string(31, 'a'), "auto-" + std::string(31, 'a')}) {
    write_file(bot / "threads" / bad / "thread.json", "{}");
  }
  // The name is well formed, but a negative creation time does not parse, so the thread is left
  // out.
  write_file(bot / "threads" / std::string(32, 'b') / "thread.json", R"({"createdAt":-1})");
  write_file(bot / "threads" / std::string(32, 'c') / "notes.txt", "no thread.json");

  // The older thread's conversation changed last.
  ChatMessage m{"m", Author::User, "hi", 300, {}, {}, {}, false};
  ASSERT_TRUE(bot_conversation::store_message(bot / "threads" / older, m));
  // Storing the message may have moved the folder's time. Setting it back to 100 leaves the
  // conversation as the one thing that can lift this thread above the other's 200.
  set_mtime(bot / "threads" / older, 100);
  auto threads = list_threads(bot);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 2u);
  EXPECT_EQ((*threads)[0].id, older);
  EXPECT_EQ((*threads)[0].title, "Old");
  EXPECT_GE((*threads)[0].updated_at, bot_conversation::conversation_updated_at(bot / "threads" / older)->value());
  EXPECT_EQ((*threads)[1].id, newer);
  // Without a conversation, creation and folder time both say 200, and so does their maximum.
  EXPECT_EQ((*threads)[1].updated_at, 200u);
  // The owner names an existing thread, so it comes back unchanged although another thread is more
  // recent.
  EXPECT_EQ(load_thread(bot, newer).value(), newer);

  // A conversation that cannot be read leaves its thread listed, by its folder's time.
  const std::string unreadable(32, '3');
  write_file(bot / "threads" / unreadable / "thread.json", R"({"createdAt":50})");
  write_file(bot / "threads" / unreadable / "conversation.sqlite3", "not a database");
  set_mtime(bot / "threads" / unreadable, 400);
  threads = list_threads(bot);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 3u);
  // Its 400 beats the newer thread's 200 but not the older thread's last activity, so it lands in
  // the middle.
  EXPECT_EQ((*threads)[1].id, unreadable);
  EXPECT_EQ((*threads)[1].updated_at, 400u);
}

TEST(BotThread, RenamesWithATrimmedTitleOfUpToSixtyCharacters) {
  const fs::path bot = make_temp_dir("bot");
  ASSERT_TRUE(create_thread(bot, kThread, "First"));
  const fs::path meta = bot / "threads" / kThread / "thread.json";
  // Puts the folder far in the past, so that a later time can only come from the rename.
  set_mtime(meta.parent_path(), 1000);
  auto renamed = rename_thread(bot, kThread, "  Plans  ");
  ASSERT_TRUE(renamed) << renamed.error().message();
  EXPECT_EQ(renamed->title, "Plans");
  EXPECT_GT(renamed->updated_at, 1000u);  // the rewrite touches the folder
  EXPECT_EQ(read_thread_meta(meta.parent_path())->title, "Plans");
  // A title of nothing but spaces is accepted and clears the stored one.
  EXPECT_EQ(rename_thread(bot, kThread, "   ")->title, "");

  std::string sixty;
  // Each "é" takes two bytes, so 60 of them make 120 bytes and pass only if characters are
  // counted. The spaces added in the next check would make 62 without trimming.
  for (int i = 0; i < 60; ++i) sixty += "é";
  EXPECT_EQ(rename_thread(bot, kThread, " " + sixty + " ")->title, sixty);
  const std::string kept = read_file(meta);
  EXPECT_EQ(rename_thread(bot, kThread, sixty + "x").error().message(), "a thread title has up to 60 characters");
  EXPECT_EQ(create_thread(bot, std::string(32, 'd'), sixty + "x").error().message(),
            "a thread title has up to 60 characters");
  // Refused titles must leave the stored file exactly as it was.
  EXPECT_EQ(read_file(meta), kept);
  EXPECT_EQ(rename_thread(bot, std::string(32, 'e'), "x").error().message(), "there is no thread with that id");
  // The folder is already there, so the plain mkdir fails and the error is of the folder kind, not
  // NoThread.
  EXPECT_EQ(create_thread(bot, kThread, "again").error().kind, StoreError::Kind::Folder);
}

TEST(BotThread, DeletingNeverFollowsALinkOutOfTheBotFolder) {
  const fs::path bot = make_temp_dir("bot");
  const fs::path outside = make_temp_dir("outside");
  write_file(outside / "keep.txt", "mine");
  ASSERT_TRUE(create_thread(bot, kThread, ""));
  const fs::path dir = bot / "threads" / kThread;
  // One link to a folder at the top and one to a file a level down, so both depths of the removal
  // meet a link.
  fs::create_symlink(outside, dir / "linked");
  fs::create_directories(dir / "images");
  fs::create_symlink(outside / "keep.txt", dir / "images" / "a.png");
  ASSERT_TRUE(delete_thread(bot, kThread));
  // symlink_status looks at the entry itself; a plain exists would also report a leftover broken
  // link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(read_file(outside / "keep.txt"), "mine");

  // A thread folder that is itself a link: the link goes, its target stays.
  const std::string linked(32, 'f');
  write_file(outside / "thread" / "thread.json", "{}");
  fs::create_symlink(outside / "thread", bot / "threads" / linked);
  // The lookup follows the link and finds thread.json, so the call gets as far as the removal.
  ASSERT_TRUE(delete_thread(bot, linked));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bot / "threads" / linked)));
  EXPECT_TRUE(fs::exists(outside / "thread" / "thread.json"));

  // A `threads` folder that is a link out is refused as a whole.
  const fs::path other = make_temp_dir("bot");
  fs::create_symlink(outside, other / "threads");
  // Makes the thread visible through the link, so the refusal has to come from the removal and not
  // from the lookup.
  write_file(outside / kThread / "thread.json", "{}");
  EXPECT_FALSE(delete_thread(other, kThread));
  EXPECT_TRUE(fs::exists(outside / kThread / "thread.json"));
  EXPECT_EQ(delete_thread(bot, kThread).error().message(), "there is no thread with that id");
}

TEST(BotThread, PreviewsTheLatestMessageAsShortPlainText) {
  const auto bot_message = [](std::string text, bool image = false) {
    ChatMessage m{"m", Author::Bot, std::move(text), 1, {}, {}, {}, false};
    // An empty object is enough: the preview asks only whether an image is set.
    if (image) m.image = tarn_core::json::Value(tarn_core::json::Object{});
    return m;
  };
  const std::string long_text(200, 'w');
  // In the fourth case "~~~~~" closes the "~~~~" block, as five marks cover four, so "step" goes;
  // the sh block stays with its fence lines, and the carriage return, tab and double spaces fold
  // away. Exactly 160 characters get no ellipsis, and the same UI fence from a user is kept.
  const struct {
    ChatMessage message;
    std::string preview;
  } cases[] = {
      {bot_message("```tarn-ui\n{\"card\":1}\n```", true), "Image attachment"},
      {bot_message(long_text), std::string(160, 'w') + "…"},
      {bot_message(std::string(160, 'w')), std::string(160, 'w')},
      {bot_message("Done:\r\n  ~~~~ tarn-progress \nstep\n~~~~~\n```sh\nls  -l\n```\n\tall   good "),
       "Done: ```sh ls -l ``` all good"},
      {bot_message("a\n```tarn-ui\nnever closed"), "a"},
      {ChatMessage{"u", Author::User, "```tarn-ui\nkept\n```", 1, {}, {}, {}, false}, "```tarn-ui kept ```"},
  };
  for (const auto& c : cases) EXPECT_EQ(preview_text(c.message), c.preview) << c.message.text;
}

TEST(BotThread, ThePreviewComesFromTheNewestThread) {
  const fs::path bot = make_temp_dir("bot");
  // A bot without threads has no preview, and asking for one does not create a thread.
  EXPECT_FALSE(bot_message_preview(bot, "helper"));
  const std::string a(32, '1');
  const std::string b(32, '2');
  ASSERT_TRUE(create_thread(bot, a, ""));
  ASSERT_TRUE(create_thread(bot, b, ""));
  ASSERT_TRUE(bot_conversation::store_message(bot / "threads" / a, {"x", Author::User, "older", 10, {}, {}, {}, false}));
  ASSERT_TRUE(bot_conversation::store_message(bot / "threads" / b, {"y", Author::Bot, " newer  one ", 20, {}, {}, {}, false}));
  // The latest message of all, at 30, but the expected preview is the one at 20: an error message
  // is not a visible one.
  ASSERT_TRUE(bot_conversation::store_message(bot / "threads" / b, {"z", Author::Error, "failed", 30, {}, {}, {}, false}));
  auto preview = bot_message_preview(bot, "helper");
  ASSERT_TRUE(preview);
  EXPECT_EQ(tarn_core::json::to_json(*preview),
            R"({"bot":"helper","thread":")" + b + R"(","author":"bot","text":"newer one","at":20})");
}

}  // namespace
}  // namespace tarn::bots::bot_thread
