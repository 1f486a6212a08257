/*
 * Drives the channel commands from JSON arguments to JSON answers, over real folders in temporary
 * directories. The fixture registers a chat service and makes two bots to serve as members. One
 * test takes a channel through its whole life, and the other goes through the refusals and checks
 * that they left the folders and the members as they were.
 */
#include "bots/commands/bot_commands_test_support.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bots/chat/channel_chat.hpp"
#include "bots/model/channel_records.hpp"
#include "bots/store/bot_conversation.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using error::IpcErrorKind;

class ChannelCommands : public testing_support::BotCommandsTest {
 protected:
  void SetUp() override {
    BotCommandsTest::SetUp();
    // Only the channel turn runs an engine; none of these commands does.
    app.state.manage(std::make_shared<ChannelChatService>(root->path, channels_root, nullptr));
    // `create` answers the new bot's id, which serves below as a member, as a speaker and as the
    // name of the bot's folder.
    ana = create("Ana");
    ben = create("Ben");
  }
  // The fields sit inside a "channel" object because the command takes one argument of that name.
  // Name and members go through to_json, so quotes and spaces in them stay valid JSON.
  ChannelSummary make(const std::string& name, const std::vector<std::string>& members) {
    return ok<ChannelSummary>("channels_create",
                              R"({"channel":{"name":)" + json::to_json(name) + R"(,"members":)" + json::to_json(members) +
                                  "}}");
  }
  static std::string id_args(const std::string& id) { return R"({"id":)" + json::to_json(id) + "}"; }

  // Lies in a temporary folder of its own, apart from the bots folder.
  fs::path channels_root = test_support::make_temp_dir("channels-home") / "channels";
  std::string ana, ben;
};

TEST_F(ChannelCommands, AChannelIsMadeListedChangedReadAndRemoved) {
  EXPECT_EQ(call("channels_list").json, "[]");
  // The name is trimmed, the id is its lower-case form, and a repeated member counts once at its
  // first place: {ben, ana, ben} becomes [ben, ana].
  const ChannelSummary design = make("  Design ", {ben, ana, ben});
  EXPECT_EQ(json::to_json(design), R"({"id":"design","name":"Design","members":[")" + ben + R"(",")" + ana + R"("]})");
  make("Backend", {});
  const auto listed = ok<std::vector<ChannelSummary>>("channels_list", "{}");
  ASSERT_EQ(listed.size(), 2u);
  // Backend was made second but is listed first, so the order is by name and not by age.
  EXPECT_EQ(listed[0].id, "backend");
  EXPECT_EQ(listed[1].id, "design");

  const auto changed = ok<ChannelSummary>(
      "channels_update_members", R"({"id":"design","members":[)" + json::to_json(ana) + "]}");
  EXPECT_EQ(changed.name, "Design");
  EXPECT_EQ(changed.members, std::vector<std::string>{ana});

  EXPECT_EQ(call("channels_conversation", id_args("design")).json, "[]");
  // Written straight into the channel's folder with the bot conversation store, because a real
  // turn would need the engine that this service was built without.
  ASSERT_TRUE(bot_conversation::append_messages(
      channels_root / "design",
      {ChatMessage{.id = "m1", .author = Author::User, .text = "Hi all", .at = 10},
       ChatMessage{.id = "m2", .author = Author::Bot, .text = "Hello", .at = 11, .speaker = ana},
       ChatMessage{.id = "m3", .author = Author::Error, .text = "Could not decide who answers.", .at = 12}}));
  const auto messages = ok<std::vector<ChatMessage>>("channels_conversation", id_args("design"));
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].id, "m1");
  EXPECT_EQ(messages[1].speaker, ana);
  EXPECT_EQ(messages[2].author, Author::Error);

  const auto deleted = call("channels_delete", id_args("design"));
  ASSERT_TRUE(deleted.ok) << deleted.json;
  // A handler that returns nothing answers JSON null.
  EXPECT_EQ(deleted.json, "null");
  EXPECT_FALSE(fs::exists(channels_root / "design"));
  // Removing a channel leaves its member bots in place.
  EXPECT_TRUE(fs::exists(root->path / ana / "bot.json"));
  EXPECT_EQ(ok<std::vector<ChannelSummary>>("channels_list", "{}").size(), 1u);
}

TEST_F(ChannelCommands, RefusalsReachTheUiAsInvalidBotWithTheStoreSentence) {
  make("Team A", {ana});
  // Names clash by the id they give: "team-a" and the existing "Team A" both give team-a. "!!!"
  // holds no letter or digit to make an id from.
  const struct {
    std::string command;
    std::string args;
    std::string message;
  } cases[] = {
      {"channels_create", R"({"channel":{"name":"team-a","members":[]}})", "a channel with that name already exists"},
      {"channels_create", R"({"channel":{"name":"!!!","members":[]}})",
       "a channel needs a name of 1 to 40 characters, with letters or digits"},
      {"channels_create", R"({"channel":{"name":"Ops","members":["ghost"]}})", "there is no bot with that id"},
      {"channels_update_members", R"({"id":"team-a","members":["ghost"]})", "there is no bot with that id"},
      {"channels_update_members", R"({"id":"Team-A","members":[]})", "there is no channel with that id"},
      {"channels_delete", R"({"id":"nowhere"})", "there is no channel with that id"},
      {"channels_conversation", R"({"id":"../team-a"})", "there is no channel with that id"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refused(c.command, c.args), (error::IpcError{IpcErrorKind::InvalidBot, c.message})) << c.args;
  }
  // The refused "Ops" left no folder behind, and the refused change of members below left Ana as
  // the only one.
  EXPECT_FALSE(fs::exists(channels_root / "ops"));
  const auto kept = ok<std::vector<ChannelSummary>>("channels_list", "{}");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].members, std::vector<std::string>{ana});

  // A form that does not read is the dispatcher's plain text, before any work.
  const auto half = call("channels_create", R"({"channel":{"name":"Ops"}})");
  EXPECT_FALSE(half.ok);
  // This error is a bare JSON string and not an IpcError object, so it is read as text and
  // `refused` is not used.
  const auto text = json::from_json<std::string>(half.json);
  ASSERT_TRUE(text) << half.json;
  EXPECT_NE(text->find("missing field `members`"), std::string::npos) << *text;
  EXPECT_FALSE(fs::exists(channels_root / "ops"));
}

}  // namespace
}  // namespace tarn::bots
