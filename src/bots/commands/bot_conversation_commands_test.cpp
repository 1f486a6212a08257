/*
 * Runs the conversation commands through their JSON interface against real folders and checks
 * pages, cursors, refusals and activity snapshots. The fixture creates one bot with one thread;
 * tests write messages or runs straight into the store and read them back by command, so what is
 * stored does not depend on the chat service. One test adds channel chat and repeats paging and
 * activity under a channel key.
 */
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/thread_records.hpp"

#include <filesystem>

#include "bots/chat/channel_chat.hpp"
#include "bots/model/channel_records.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;

namespace fs = std::filesystem;

// Each test starts with a bot and an empty thread. The key is put together in SetUp as
// "bot:<bot>:<thread>", the form the page and activity commands parse.
class BotConversationCommands : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    bot = create("Helper");
    thread = ok<ThreadSummary>("bots_thread_create", R"({"id":")" + bot + R"("})").id;
    key = "bot:" + bot + ":" + thread;
  }
  // Mirrors the on-disk layout of a thread, so that tests can write where the commands will read.
  fs::path folder() const { return root->path / bot / "threads" / thread; }
  // Messages m1…m<n>, alternating the person and the bot.
  void fill(int n) {
    // Odd numbers are the person's and even ones the bot's. Times rise with the number, from 101
    // for m1, so stored order and time order agree.
    std::vector<ChatMessage> messages;
    for (int i = 1; i <= n; ++i) {
      messages.push_back({.id = "m" + std::to_string(i),
                          .author = i % 2 ? Author::User : Author::Bot,
                          .text = "text " + std::to_string(i),
                          .at = static_cast<tarn_core::UnixSecs>(100 + i)});
    }
    ASSERT_TRUE(bot_conversation::append_messages(folder(), messages));
  }
  // Inserts the cursor text as it stands between two members, so it has to be empty or end in a
  // comma; otherwise the JSON is broken.
  std::string page_args(const std::string& cursors, int limit) const {
    return R"({"conversation":")" + key + R"(",)" + cursors + R"("limit":)" + std::to_string(limit) + "}";
  }
  // Writes the cursors as null members, each with its trailing comma. The excepted one is left out
  // for the caller to supply: nulls("before") gives "around":null,"after":null, and the caller
  // appends its own "before".
  static std::string nulls(std::string_view except = "") {
    std::string text;
    for (std::string_view name : {"before", "around", "after"}) {
      if (name != except) text += "\"" + std::string(name) + "\":null,";
    }
    return text;
  }
  static std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
  }

  std::string bot, thread, key;
};

// Cursors exclude the message they name when paging before or after it, and include it when paging
// around it. An older or newer cursor is the first or last message of the page, and is empty once
// nothing lies beyond that side.
TEST_F(BotConversationCommands, PagesFollowTheirCursorsOverAStoredConversation) {
  fill(10);
  struct Case {
    std::string cursor;  // "" for none
    std::string at;
    int limit;
    std::vector<std::string> messages;
    std::optional<std::string> older, newer;
  };
  // Worked through for ten messages: before m3 with limit 4 finds only m1 and m2, so there is no
  // older cursor. Around m5 takes two older messages, m5 itself and one newer. Around m10 nothing
  // newer exists, so the window slides back to m7 and is still full. A limit of 0 acts as 1, and
  // 500 returns all ten.
  const std::vector<Case> cases = {
      {"", "", 4, {"m7", "m8", "m9", "m10"}, "m7", std::nullopt},
      {"before", "m7", 4, {"m3", "m4", "m5", "m6"}, "m3", "m6"},
      {"before", "m3", 4, {"m1", "m2"}, std::nullopt, "m2"},
      {"after", "m6", 4, {"m7", "m8", "m9", "m10"}, "m7", std::nullopt},
      {"after", "m2", 4, {"m3", "m4", "m5", "m6"}, "m3", "m6"},
      {"around", "m5", 4, {"m3", "m4", "m5", "m6"}, "m3", "m6"},
      {"around", "m10", 4, {"m7", "m8", "m9", "m10"}, "m7", std::nullopt},
      {"", "", 0, {"m10"}, "m10", std::nullopt},
      {"", "", 500, {"m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // A case with a cursor sends the other two as null, so exactly one is set and the check on
    // combined cursors stays out of the way.
    const std::string cursors =
        c.cursor.empty() ? nulls() : nulls(c.cursor) + "\"" + c.cursor + "\":\"" + c.at + "\",";
    const auto page = ok<ConversationPage>("bots_conversation_page", page_args(cursors, c.limit));
    EXPECT_EQ(ids(page.messages), c.messages) << c.cursor << " " << c.at << " " << c.limit;
    EXPECT_EQ(page.older_cursor, c.older) << c.cursor << " " << c.at << " " << c.limit;
    EXPECT_EQ(page.newer_cursor, c.newer) << c.cursor << " " << c.at << " " << c.limit;
  }
  // The unpaged command takes the bot and thread ids separately instead of a key, and starts from
  // the oldest message.
  const auto whole = ok<std::vector<ChatMessage>>("bots_conversation",
                                                  R"({"id":")" + bot + R"(","thread":")" + thread + R"("})");
  ASSERT_EQ(whole.size(), 10u);
  EXPECT_EQ(whole.front().id, "m1");
}

// A question still waiting for an answer must stay reachable when it is older than the page, yet
// must not appear twice once the page reaches it.
TEST_F(BotConversationCommands, APendingRequestBeforeTheWindowIsListedBesideIt) {
  fill(6);
  // Its time of 200 is later than that of any filled message, so a position early in the history
  // can only come from where it is stored.
  ChatMessage ask{.id = "ask", .author = Author::Bot, .text = "May I?", .at = 200,
                  .request = AccessRequest{.items = {"r"}}};
  // Stored directly after m1, giving the order m1, ask, m2 up to m6.
  ASSERT_TRUE(bot_conversation::store_message(folder(), ask, "m1"));
  // A limit of 2 covers m5 and m6 only, which leaves the request outside the window and therefore
  // in pending_requests.
  auto page = ok<ConversationPage>("bots_conversation_page", page_args(nulls(), 2));
  ASSERT_EQ(ids(page.pending_requests), std::vector<std::string>{"ask"}) << json::to_json(page);
  // Now the window holds all seven messages, so the request moves from the pending list to index 1
  // of the page.
  page = ok<ConversationPage>("bots_conversation_page", page_args(nulls(), 100));
  EXPECT_TRUE(page.pending_requests.empty());
  EXPECT_EQ(ids(page.messages)[1], "ask");
}

// An empty thread is a valid answer without a cursor, but any named position in it is refused.
TEST_F(BotConversationCommands, AThreadWithNothingStoredReadsEmptyAndHasNoPositions) {
  const auto page = ok<ConversationPage>("bots_conversation_page", page_args(nulls(), 30));
  EXPECT_EQ(json::to_json(page), R"({"messages":[],"olderCursor":null,"newerCursor":null,"pendingRequests":[]})");
  EXPECT_EQ(refused("bots_conversation_page", page_args(nulls("before") + R"("before":"m1",)", 30)).message,
            "this position is no longer in the conversation");
  // Neither the empty read nor the refused one may create the database file.
  EXPECT_FALSE(fs::exists(folder() / "conversation.sqlite3"));
}

// Several cases are wrong in more than one way, and the expected message shows which check comes
// first.
TEST_F(BotConversationCommands, RefusalsComeInOrderCursorsKeyThenStore) {
  fill(2);
  // One byte over the limit for a reply id. Dropping the first character below leaves 128 bytes,
  // which passes, so that case goes on to fail on its key.
  const std::string long_id(129, 'r');
  std::string many;
  // The loop includes 100, so this makes 101 ids, r0 to r100, which is over the number allowed in
  // one read.
  for (int i = 0; i <= 100; ++i) many += std::string(i ? "," : "") + "\"r" + std::to_string(i) + "\"";
  struct Case {
    std::string command;
    std::string args;
    error::IpcErrorKind kind;
    std::string message;
  };
  using K = error::IpcErrorKind;
  const auto page = [](const std::string& conversation, const std::string& cursors) {
    return R"({"conversation":")" + conversation + R"(",)" + cursors + R"("limit":30})";
  };
  const auto activity = [](const std::string& conversation, const std::string& replies) {
    return R"({"conversation":")" + conversation + R"(","after":null,"replyIds":[)" + replies + "]}";
  };
  // The first case has two cursors and a bad key, and the cursors win. The following keys fail to
  // parse: one part too many, an empty bot, an empty thread, an empty channel and an unknown
  // prefix. After them come well-formed keys that name nothing, where the kind changes to
  // InvalidBot, and last the activity queries in the same order.
  const std::vector<Case> cases = {
      {"bots_conversation_page", page("nonsense", R"("before":"m1","around":null,"after":"m1",)"), K::ChangeRefused,
       "Only one conversation cursor can be used"},
      {"bots_conversation_page", page("bot:" + bot + ":" + thread + ":x", nulls()), K::ChangeRefused,
       "Unknown conversation"},
      {"bots_conversation_page", page("bot::" + thread, nulls()), K::ChangeRefused, "Unknown conversation"},
      {"bots_conversation_page", page("bot:" + bot + ":", nulls()), K::ChangeRefused, "Unknown conversation"},
      {"bots_conversation_page", page("channel:", nulls()), K::ChangeRefused, "Unknown conversation"},
      {"bots_conversation_page", page("team:" + bot, nulls()), K::ChangeRefused, "Unknown conversation"},
      {"bots_conversation_page", page("bot:nobody:" + thread, nulls()), K::InvalidBot,
       "there is no bot with that id"},
      {"bots_conversation_page", page("bot:" + bot + ":" + std::string(32, 'f'), nulls()), K::InvalidBot,
       "there is no thread with that id"},
      {"bots_conversation_page", page("channel:general", nulls()), K::InvalidBot, "there is no channel with that id"},
      {"bots_conversation_page", page(key, nulls("around") + R"("around":"gone",)"), K::InvalidBot,
       "this position is no longer in the conversation"},
      {"bots_activity", activity("nonsense", many), K::ChangeRefused, "Invalid bot activity query"},
      {"bots_activity", activity(key, "\"" + long_id + "\""), K::ChangeRefused, "Invalid bot activity query"},
      {"bots_activity", activity("bot:x", "\"" + long_id.substr(1) + "\""), K::ChangeRefused,
       "Unknown conversation"},
      {"bots_activity", activity("bot:nobody:" + thread, ""), K::InvalidBot, "there is no bot with that id"},
  };
  for (const Case& c : cases) {
    const auto failure = refused(c.command, c.args);
    EXPECT_EQ(failure.kind, c.kind) << c.args;
    EXPECT_EQ(failure.message, c.message) << c.args;
  }
}

// A reply that was asked for but has no run yet is simply absent; it is not listed among the
// removed replies.
TEST_F(BotConversationCommands, ActivityAnswersTheRecordedRunsByRevision) {
  const auto read = [&](const std::string& after, const std::string& replies) {
    return ok<ActivitySnapshot>("bots_activity",
                                R"({"conversation":")" + key + R"(","after":)" + after + R"(,"replyIds":[)" + replies +
                                    "]}");
  };
  EXPECT_EQ(json::to_json(read("null", R"("r1")")), R"({"revision":0,"runs":[],"removedReplies":[]})");
  // Recorded under the thread's own folder and key, then finished, so the snapshot has to show the
  // final state and not a running one.
  auto run = bot_activity::record_activity_run(folder(), key, bot, "r1", false);
  ASSERT_TRUE(run);
  bot_activity::finish_activity_run(*run, ActivityOutcome::Finished);
  const auto snapshot = read("null", "");
  ASSERT_EQ(snapshot.runs.size(), 1u);
  EXPECT_EQ(snapshot.runs[0].reply_id, "r1");
  EXPECT_EQ(snapshot.runs[0].author, bot);
  EXPECT_EQ(snapshot.runs[0].state, ActivityOutcome::Finished);
  // Passing back the revision of the last snapshot returns nothing new, which is how a view polls
  // for changes. Naming r1 brings its run back all the same, because asked replies are answered
  // regardless of the revision.
  EXPECT_TRUE(read(std::to_string(snapshot.revision), "").runs.empty());
  EXPECT_EQ(read(std::to_string(snapshot.revision), R"("r1")").runs.size(), 1u);
}

// Channel keys use the same two commands, but their folder comes from the channel service and not
// from the bots' root.
TEST_F(BotConversationCommands, AChannelKeyPagesAndReadsActivityThroughChannelChat) {
  const fs::path channels = test_support::make_temp_dir("channels-home") / "channels";
  // Has to be registered before a channel key is read, because without the service each such key
  // is refused as an unknown channel.
  app.state.manage(std::make_shared<ChannelChatService>(root->path, channels, nullptr));
  ok<ChannelSummary>("channels_create", R"({"channel":{"name":"General","members":[")" + bot + R"("]}})");
  std::vector<ChatMessage> messages;
  // Messages of the bot carry its id as speaker, while those of the person have none.
  for (int i = 1; i <= 5; ++i) {
    messages.push_back({.id = "c" + std::to_string(i), .author = i % 2 ? Author::User : Author::Bot,
                        .text = "said " + std::to_string(i), .at = static_cast<tarn_core::UnixSecs>(100 + i),
                        .speaker = i % 2 ? std::nullopt : std::optional<std::string>(bot)});
  }
  ASSERT_TRUE(bot_conversation::append_messages(channels / "general", messages));
  // The cursor c5 is itself left out, so two messages before it are c3 and c4, with older and
  // newer history on both sides. The channel named "General" is addressed by the id "general".
  const auto page = ok<ConversationPage>(
      "bots_conversation_page", R"({"conversation":"channel:general","before":"c5","around":null,"after":null,"limit":2})");
  EXPECT_EQ(ids(page.messages), (std::vector<std::string>{"c3", "c4"}));
  EXPECT_EQ(page.older_cursor, "c3");
  EXPECT_EQ(page.newer_cursor, "c4");

  auto run = bot_activity::record_activity_run(channels / "general", "channel:general", bot, "c4", false);
  ASSERT_TRUE(run);
  bot_activity::finish_activity_run(*run, ActivityOutcome::Finished);
  const auto snapshot =
      ok<ActivitySnapshot>("bots_activity", R"({"conversation":"channel:general","after":null,"replyIds":[]})");
  ASSERT_EQ(snapshot.runs.size(), 1u);
  EXPECT_EQ(snapshot.runs[0].reply_id, "c4");

  // Both commands resolve the folder the same way and so must give the same refusal. The page
  // query here leaves its cursors out altogether, which reads the same as null.
  for (const std::string command : {"bots_conversation_page", "bots_activity"}) {
    const std::string args = command == "bots_activity"
                                 ? R"({"conversation":"channel:gone","after":null,"replyIds":[]})"
                                 : R"({"conversation":"channel:gone","limit":30})";
    EXPECT_EQ(refused(command, args), (error::IpcError{error::IpcErrorKind::InvalidBot, "there is no channel with that id"}))
        << command;
  }
}

}  // namespace
}  // namespace tarn::bots
