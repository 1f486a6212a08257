/*
 * Pins the small rules a channel is built on, against a fixed list of three members: who a text
 * names with @, how a speaker is labelled, which messages may go to an engine, and how the handoff
 * notice reads. Most tests are tables of cases that call these rules directly, with no service or
 * engine behind them. The last test is the one that touches the disk: it makes a bot in a
 * temporary folder and reads it back as a member.
 */
#include "bots/chat/channel_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::channel_chat {
namespace {

BotDetail named_member(std::string id, std::string name, std::optional<std::string> team = std::nullopt) {
  return BotDetail{.id = std::move(id), .name = std::move(name), .provider = "claude", .team = std::move(team)};
}

// The order matters, because results are compared in it. Only Bruno has a team, and the id of
// Élena has no accent, so an expected "elena" shows that ids are returned, not names.
const std::vector<BotDetail> kRoomMembers = {named_member("ana", "Ana"), named_member("bruno", "Bruno", "Ops"),
                                         named_member("elena", "Élena")};

TEST(ChannelRulesTest, AMemberIsNamedByAtAndItsLowerCasedNameAnywhereInTheText) {
  const struct {
    std::string text;
    std::vector<std::string> named;
  } cases[] = {
      {"@ana what do you think?", {"ana"}},
      {"@ANA what do you think?", {"ana"}},
      {"@an what do you think?", {}},
      {"ask @anabel", {"ana"}},  // a plain substring, no word boundary
      {"Ana, without the sign", {}},
      {"@bruno then @ana", {"ana", "bruno"}},  // the members' order, not the text's
      {"mail me@ana.example", {"ana"}},
      {"@ÉLENA and @elena", {"elena"}},  // lowered by the Unicode tables, named once
  };
  for (const auto& c : cases) EXPECT_EQ(mentioned_members(c.text, kRoomMembers), c.named) << c.text;
  // Unlike mentioned_members, which lowers the text itself, is_mentioned compares the text as
  // given, so the capital É in the next check finds nobody.
  EXPECT_TRUE(is_mentioned("hi @élena", kRoomMembers[2]));
  EXPECT_FALSE(is_mentioned("hi @ÉLENA", kRoomMembers[2])) << "the caller lowers the text";
}

TEST(ChannelRulesTest, TranscriptsLabelThePersonEachMemberByNameAndAnyOtherSpeakerAsBot) {
  const struct {
    Author author;
    std::optional<std::string> speaker;
    std::string label;
  } cases[] = {
      {Author::User, std::nullopt, "Pessoa"},
      {Author::User, "ana", "Pessoa"},
      {Author::Bot, "bruno", "Bruno"},
      {Author::Error, "ana", "Ana"},
      {Author::Bot, std::nullopt, "Bot"},
      {Author::Bot, "gone", "Bot"},  // a bot that left the channel
  };
  for (const auto& c : cases) {
    // The author is looked at before the speaker: a User message is "Pessoa" even when its speaker
    // is "ana", while an Error message still takes its member's name.
    const ChatMessage message{.id = "m", .author = c.author, .text = "x", .speaker = c.speaker};
    EXPECT_EQ(speaker_label(kRoomMembers, message), c.label) << c.label;
    // channel_labels returns a callable bound to the members, and it has to agree with
    // speaker_label for each case.
    EXPECT_EQ(channel_labels(kRoomMembers)(message), c.label);
  }
  EXPECT_TRUE(reaches_engine(ChatMessage{.author = Author::Bot}));
  EXPECT_TRUE(reaches_engine(ChatMessage{.author = Author::User}));
  // An error note has a label but does not reach an engine, so one member's failure is not read by
  // the others as conversation.
  EXPECT_FALSE(reaches_engine(ChatMessage{.author = Author::Error}));
}

TEST(ChannelRulesTest, MembersShowTheirTeamAndTheHandoffNoticeNamesThemAndTheLimit) {
  EXPECT_EQ(display_name(kRoomMembers[0]), "Ana");
  EXPECT_EQ(display_name(kRoomMembers[1]), "Bruno (Ops)");
  EXPECT_EQ(handoff_notice({"Ana", "Bruno (Ops)"}),
            "Automatic @ handoff limit reached (5 per message). Not asked: Ana, Bruno (Ops). Mention them with @ to "
            "ask again.");
}

TEST(ChannelRulesTest, AMemberWhoseBotCannotBeReadIsLeftOut) {
  const auto root = test_support::make_temp_dir("channel-rules") / "bots";
  auto made = create_bot_folder(
      root, NewBot{.name = "Ana", .color = "sky", .provider = "claude", .instructions = "Help.", .team = "Design"});
  ASSERT_TRUE(made) << made.error();
  auto read = member_detail(root, made->id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, "Ana");
  EXPECT_EQ(read->team, "Design");
  EXPECT_EQ(read->instructions, "Help.");
  EXPECT_FALSE(member_detail(root, "nobody"));
  // An id that climbs out of the root gives no detail, just as an unknown id does.
  EXPECT_FALSE(member_detail(root, "../escape"));
}

}  // namespace
}  // namespace tarn::bots::channel_chat
