/*
 * Exercises the conversation store through its public calls, each test working in a folder from
 * `make_temp_dir`. The small builders make messages that differ mainly by id, and the id lists
 * they are reduced to let one comparison check both content and order. Where the calls can't show
 * a result or set up a state, a test opens `conversation.sqlite3` itself: to read slots and schema
 * version, to plant a change time, or to build an earlier schema. Steps within a test build on
 * each other, so their order matters.
 */
#include "bots/store/bot_conversation.hpp"

#include "support/temp_env.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace tarn::bots::bot_conversation {
namespace {

namespace fs = std::filesystem;
namespace sqlite = tarn_core::sqlite;
using test_support::make_temp_dir;

// The time is fixed at 100, so an order seen in a test comes from where a message was stored, not
// from its timestamp.
ChatMessage message(std::string id, Author author = Author::User, std::string text = "hello") {
  return ChatMessage{std::move(id), author, std::move(text), 100, {}, {}, {}, false};
}

// A request that belongs below the reply `reply`, pending.
ChatMessage request_below(std::string id, std::string reply) {
  // The author is the bot and the text isn't empty, so such a message can be the last visible one
  // once its reply has landed.
  ChatMessage m = message(std::move(id), Author::Bot, "may I?");
  m.request = AccessRequest{.kind = RequestKind::Commands, .after_reply = std::move(reply)};
  return m;
}

std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.id);
  return out;
}

// A failed read is recorded as a test failure and gives an empty list, so the test carries on
// instead of reading an absent value.
std::vector<std::string> all_ids(const fs::path& folder) {
  auto all = read_all_messages(folder);
  EXPECT_TRUE(all) << all.error().message();
  return all ? ids(*all) : std::vector<std::string>{};
}

// Covers the move from `conversation.json` to the database: a repeated id keeps its first message,
// the change time carries over and the older file stays as it was.
TEST(BotConversation, ImportsTheOlderFileOnFirstRead) {
  const fs::path folder = make_temp_dir("conv");
  test_support::write_file(folder / "conversation.json",
                           R"([{"id":"a","author":"user","text":"one","at":1},)"
                           R"({"id":"b","author":"bot","text":"two","at":2},)"
                           R"({"id":"a","author":"user","text":"again","at":3},)"
                           R"({"id":"c","author":"user","text":"three","at":4}])");
  // Sets the file's time far in the past, so the change time checked below can't be mistaken for
  // the time of the test run.
  const struct utimbuf old_time{1'600'000'000, 1'600'000'000};
  ASSERT_EQ(::utime((folder / "conversation.json").c_str(), &old_time), 0);
  const std::string legacy = test_support::read_file(folder / "conversation.json");

  // Has to come before the first message read, which imports the file. Here the time can only come
  // from the JSON file's own modification time.
  EXPECT_EQ(conversation_updated_at(folder).value(), 1'600'000'000u);
  EXPECT_FALSE(fs::exists(folder / "conversation.sqlite3"));  // that read never creates the file
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"a", "b", "c"}));

  auto db = sqlite::Connection::open(folder / "conversation.sqlite3", {.create = false, .wal = false});
  ASSERT_TRUE(db);
  EXPECT_EQ(db->user_version().value(), 2u);
  // The second "a" is the third entry: it is dropped but its slot is not reused, so "c" keeps slot
  // 4 and slot 3 stays empty.
  EXPECT_EQ(db->query_column<std::int64_t>("SELECT slot FROM messages ORDER BY slot").value(),
            (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_EQ(db->query_one<std::string>("PRAGMA journal_mode").value(), "delete");
  // Asked again after the import, the answer now comes with a database in place and must not have
  // moved to the time of the import.
  EXPECT_EQ(conversation_updated_at(folder).value(), 1'600'000'000u);
  EXPECT_EQ(test_support::read_file(folder / "conversation.json"), legacy);
  struct stat info {};
  ASSERT_EQ(::stat((folder / "conversation.sqlite3").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Covers the two reads, the time query and the discard, since a call that opened a database with
// creation on would leave a file in the folder.
TEST(BotConversation, AFolderWithoutFilesReadsEmptyAndCreatesNothing) {
  const fs::path folder = make_temp_dir("conv");
  EXPECT_TRUE(read_all_messages(folder).value().empty());
  EXPECT_FALSE(last_visible_message(folder).value());
  EXPECT_FALSE(conversation_updated_at(folder).value());
  EXPECT_EQ(discard_orphan_requests(folder).value(), 0u);
  EXPECT_TRUE(fs::is_empty(folder));
}

// One entry without `at` fails the whole read instead of being skipped. Column 38 is the closing
// brace of that entry, the point where the field is known to be missing.
TEST(BotConversation, AnUnreadableOlderFileIsLeftAsItIs) {
  const fs::path folder = make_temp_dir("conv");
  test_support::write_file(folder / "conversation.json", R"([{"id":"a","author":"user","text":"x"}])");
  auto read = read_all_messages(folder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "the conversation file cannot be read, so it was left as it is: missing field `at` at line 1 column 38");
  EXPECT_EQ(test_support::read_file(folder / "conversation.json"), R"([{"id":"a","author":"user","text":"x"}])");
}

TEST(BotConversation, RefusesANewerDatabaseAndLeavesItsBytes) {
  const fs::path folder = make_temp_dir("conv");
  ASSERT_TRUE(store_message(folder, message("a")));
  {
    auto db = sqlite::Connection::open(folder / "conversation.sqlite3", {.create = false, .wal = false});
    // One above the 2 this code writes. The connection closes at the end of the block, before the
    // bytes are taken for comparison.
    ASSERT_TRUE(db && db->set_user_version(3));
  }
  const std::string bytes = test_support::read_file(folder / "conversation.sqlite3");
  const std::string newer = "this conversation was created by a newer version of Tarn";
  EXPECT_EQ(read_all_messages(folder).error().message(), newer);
  EXPECT_EQ(store_message(folder, message("b")).error().message(), newer);
  EXPECT_EQ(conversation_updated_at(folder).error().message(), newer);
  EXPECT_EQ(test_support::read_file(folder / "conversation.sqlite3"), bytes);
}

// Builds a version 1 table, which has no `author`, `stopped`, `after_reply` or `has_request`
// columns; the upgrade has to fill them from each JSON body.
TEST(BotConversation, UpgradesAnEarlierSchemaFromTheBodies) {
  const fs::path folder = make_temp_dir("conv");
  {
    auto db = sqlite::Connection::open(folder / "conversation.sqlite3", {.wal = false});
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch(
        "CREATE TABLE messages (slot INTEGER NOT NULL, placement INTEGER NOT NULL, id TEXT NOT NULL UNIQUE,"
        " body TEXT NOT NULL, pending INTEGER NOT NULL, visible INTEGER NOT NULL,"
        " PRIMARY KEY (slot, placement)) WITHOUT ROWID;"
        "CREATE TABLE conversation_metadata (id INTEGER PRIMARY KEY CHECK (id = 1), updated_at INTEGER NOT NULL);"
        "INSERT INTO conversation_metadata VALUES (1, 77);"
        R"(INSERT INTO messages VALUES (1, 0, 'r', '{"id":"r","author":"bot","text":"may I?","at":1,"speaker":null,"request":{"afterReply":"x"}}', 1, 1);)"
        R"(INSERT INTO messages VALUES (2, 0, 'u', '{"id":"u","author":"user","text":"hi","at":2,"speaker":null}', 0, 1);)"
        "PRAGMA user_version = 1;"));
  }
  // The pending request waits below a reply that never came, so it is hidden.
  EXPECT_EQ(ids(read_shown_messages(folder).value()), std::vector<std::string>{"u"});
  // The upgrade rewrites the table but is no change to the conversation, so the planted 77 has to
  // survive it.
  EXPECT_EQ(conversation_updated_at(folder).value(), 77u);
  auto db = sqlite::Connection::open(folder / "conversation.sqlite3", {.create = false, .wal = false});
  EXPECT_EQ(db->user_version().value(), 2u);
  // Joins the four derived columns into one string per row: "bot0x1" is author bot, not stopped,
  // waiting for "x", with a request. `coalesce` is needed because joining a NULL in SQL makes the
  // whole string NULL.
  EXPECT_EQ(db->query_column<std::string>("SELECT author || stopped || coalesce(after_reply, '-') || has_request"
                                          " FROM messages ORDER BY slot")
                .value(),
            (std::vector<std::string>{"bot0x1", "user0-0"}));
}

// B goes after A, then C directly after A and so ahead of B, giving A, C, B. D lands in front of
// A. The anchor "gone" isn't stored, so E goes to the end even though it asks for `Before`.
TEST(BotConversation, PlacesMessagesNextToTheirAnchor) {
  const fs::path folder = make_temp_dir("conv");
  ASSERT_TRUE(store_message(folder, message("A")));
  ASSERT_TRUE(store_message(folder, message("B"), "A", Side::After));
  ASSERT_TRUE(store_message(folder, message("C"), "A", Side::After));
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"A", "C", "B"}));
  ASSERT_TRUE(store_message(folder, message("D"), "A", Side::Before));
  ASSERT_TRUE(store_message(folder, message("E"), "gone", Side::Before));
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"D", "A", "C", "B", "E"}));
}

TEST(BotConversation, AKnownIdChangesNothing) {
  const fs::path folder = make_temp_dir("conv");
  ASSERT_TRUE(store_message(folder, message("a")));
  {
    auto db = sqlite::Connection::open(folder / "conversation.sqlite3", {.create = false, .wal = false});
    // Plants 5 as a marker: a store that changes nothing must leave it, while an append that adds
    // something must move it on.
    ASSERT_TRUE(db->execute("UPDATE conversation_metadata SET updated_at = 5"));
  }
  ASSERT_TRUE(store_message(folder, message("a", Author::Bot, "other")));
  EXPECT_EQ(conversation_updated_at(folder).value(), 5u);
  EXPECT_EQ(read_all_messages(folder).value().at(0).text, "hello");

  // The known "a" between two new messages is passed over without stopping the append, and it
  // keeps its old place ahead of "b".
  ASSERT_TRUE(append_messages(folder, {message("b"), message("a"), message("c")}));
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_GT(conversation_updated_at(folder).value(), 5u);

  ASSERT_TRUE(replace_messages(folder, {message("c"), message("d")}));
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"c", "d"}));
  // The second "x" fails after the call has begun, and the earlier "c" and "d" must still be
  // there: old messages go only if the whole new list is stored.
  EXPECT_FALSE(replace_messages(folder, {message("x"), message("x")}));
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"c", "d"}));
}

// Follows one request through its states: hidden while "q-reply" is absent, shown once it lands,
// and discarded when the reply is gone again. `read_all_messages` lists it even while hidden.
TEST(BotConversation, APendingRequestWaitsForItsReply) {
  const fs::path folder = make_temp_dir("conv");
  ASSERT_TRUE(store_message(folder, message("q")));
  ASSERT_TRUE(store_message(folder, request_below("req", "q-reply")));
  EXPECT_EQ(ids(read_shown_messages(folder).value()), std::vector<std::string>{"q"});
  EXPECT_EQ(last_visible_message(folder).value()->id, "q");
  EXPECT_EQ(all_ids(folder), (std::vector<std::string>{"q", "req"}));

  // A reply that itself asks does not count as landed.
  ASSERT_TRUE(store_message(folder, request_below("q-reply", "elsewhere")));
  EXPECT_EQ(ids(read_shown_messages(folder).value()), std::vector<std::string>{"q"});
  // Uses a replace because "q-reply" is already stored, and storing a known id again would change
  // nothing. An error reply still counts as landed, so "req" appears.
  ASSERT_TRUE(replace_messages(folder, {message("q"), request_below("req", "q-reply"),
                                        message("q-reply", Author::Error, "failed")}));
  EXPECT_EQ(ids(read_shown_messages(folder).value()), (std::vector<std::string>{"q", "req", "q-reply"}));
  // An error reply and an empty text are never the last visible message.
  EXPECT_EQ(last_visible_message(folder).value()->id, "req");

  // Leaves the reply out, which makes "req" an orphan again; the discard then removes just that
  // one and keeps "q".
  ASSERT_TRUE(replace_messages(folder, {message("q"), request_below("req", "q-reply")}));
  EXPECT_EQ(discard_orphan_requests(folder).value(), 1u);
  EXPECT_EQ(all_ids(folder), std::vector<std::string>{"q"});
}

}  // namespace
}  // namespace tarn::bots::bot_conversation
