/*
 * Pins down how a channel message finds its answering members: how the model's reply is read, what
 * the model and the router are shown, and which folder the question runs in. Members and messages
 * are built in memory, and just the folder test touches the disk, because a ChatGPT member's
 * folder is looked up there. No engine or router is called.
 */
#include "bots/chat/channel_routing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bots/store/bot_folder.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::channel_chat {
namespace {

namespace fs = std::filesystem;

BotDetail routed_member(std::string id, std::string name, std::string provider = "claude",
                 std::optional<std::string> team = std::nullopt, std::string instructions = "Help.") {
  return BotDetail{.id = std::move(id),
                   .name = std::move(name),
                   .provider = std::move(provider),
                   .instructions = std::move(instructions),
                   .team = std::move(team)};
}

ChatMessage routed_message(Author author, std::string text, std::optional<std::string> speaker = std::nullopt) {
  // Braced initializers run in order, so `id` copies the text before `text` moves it away.
  // Messages with equal text therefore share an id.
  return ChatMessage{.id = text, .author = author, .text = std::move(text), .speaker = std::move(speaker)};
}

TEST(ChannelRoutingTest, TheModelsAnswerIsTheObjectBetweenTheFirstAndLastBraceWithAnAnswerArray) {
  const std::vector<BotDetail> members = {routed_member("a", "Ana"), routed_member("b", "Bia")};
  // An empty list and no value are different outcomes here: the first is a readable answer that
  // names no usable member, the second a reply without a usable object. The case with "why" shows
  // that the last brace has to be the outer one, since stopping at the first closing brace would
  // cut the object short.
  const struct {
    std::string answer;
    std::optional<std::vector<std::string>> ids;
  } cases[] = {
      {R"(Sure! {"answer": ["b", "a", "b", 3, "zed"]} hope that helps)", std::vector<std::string>{"b", "a"}},
      {R"({"answer": []})", std::vector<std::string>{}},
      {R"({"answer": ["zed"], "why": {"x": 1}})", std::vector<std::string>{}},
      {"nobody, I think", std::nullopt},
      {R"(} then {"answer": ["a"])", std::nullopt},  // no "}" after the first "{"
      {R"({"answer": ["a"],})", std::nullopt},
      {R"({"who": ["a"]})", std::nullopt},
      {R"({"answer": "a"})", std::nullopt},
      {R"(["a"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_routing_answer(c.answer, members), c.ids) << c.answer;
}

TEST(ChannelRoutingTest, TheModelIsShownEachMemberAndTheTranscriptWithoutErrors) {
  // After trimming, 150 x's, the é and the digits 1 to 9 make exactly 160 characters, so "yz"
  // falls off. Counting bytes would lose the 9 as well, because é takes two in UTF-8.
  const std::string long_instructions = "  " + std::string(150, 'x') + "é123456789yz  ";
  const std::vector<BotDetail> members = {routed_member("ana", "Ana", "claude", "Design", long_instructions),
                                          routed_member("bia", "Bia", "chatgpt", std::nullopt, "Counts things.\n")};
  // The error must vanish from the transcript although its speaker is a member, while the message
  // from "gone", who is not a member, stays under the label "Bot".
  const std::vector<ChatMessage> history = {routed_message(Author::User, "hello"), routed_message(Author::Bot, "hi", "ana"),
                                            routed_message(Author::Error, "it broke", "bia"), routed_message(Author::Bot, "old", "gone"),
                                            routed_message(Author::User, "who knows?")};
  EXPECT_EQ(routing_prompt(members, history),
            "Membros do canal:\n- ana: Ana (Design) — " + std::string(150, 'x') +
                "é123456789\n- bia: Bia — Counts things.\n\n"
                "Conversa até agora, da mais antiga para a mais nova:\n"
                "Pessoa: hello\n\nAna: hi\n\nBot: old\n\nPessoa: who knows?\n\n"
                "Decida quem responde à última mensagem da pessoa.");
}

TEST(ChannelRoutingTest, TheRoutersQuestionHoldsTheMembersAndTheEarlierMessagesThatReachAnEngine) {
  // The routing question reads neither folder, so one empty path stands in for both. It is a named
  // variable because RoutingTurn keeps references to its paths.
  const fs::path none;
  const std::vector<BotDetail> members = {routed_member("ana", "Ana", "claude", "Design"), routed_member("bia", "Bia")};
  const std::vector<ChatMessage> history = {routed_message(Author::User, "hello"), routed_message(Author::Error, "it broke", "bia"),
                                            routed_message(Author::Bot, "hi", "ana"), routed_message(Author::User, "and now?")};
  const RoutingQuestion question = routing_question(RoutingTurn{none, none, "Design room", "and now?", history, members});
  EXPECT_EQ(question.room, "Design room");
  EXPECT_EQ(question.humans, std::vector<std::string>{"Pessoa"});
  ASSERT_EQ(question.candidates.size(), 2u);
  EXPECT_EQ(question.candidates[0].id, "ana");
  EXPECT_EQ(question.candidates[0].name, "Ana");
  EXPECT_EQ(question.candidates[0].summary, "Help.");
  EXPECT_EQ(question.candidates[0].team, "Design");
  EXPECT_EQ(question.candidates[1].team, std::nullopt);
  // Four messages leave two: the error is dropped, and the newest is carried by `text` instead.
  ASSERT_EQ(question.history.size(), 2u);
  EXPECT_EQ(question.history[0].from, "Pessoa");
  EXPECT_EQ(question.history[0].text, "hello");
  EXPECT_EQ(question.history[1].from, "Ana");
  EXPECT_EQ(question.history[1].text, "hi");
  EXPECT_EQ(question.author, "Pessoa");
  EXPECT_EQ(question.text, "and now?");
}

TEST(ChannelRoutingTest, TheQuestionRunsInTheChannelUnlessOnlyChatGptMembersCanAnswerIt) {
  const fs::path bots = test_support::make_temp_dir("channel-routing") / "bots";
  // This folder is not created; routing_folder hands the channel path back without looking at the
  // disk.
  const fs::path channel = bots.parent_path() / "channels" / "room";
  auto made = create_bot_folder(bots, NewBot{.name = "Bia", .color = "sky", .provider = "chatgpt",
                                             .instructions = "Help."});
  ASSERT_TRUE(made) << made.error();
  const std::vector<ChatMessage> none;
  const auto folder_for = [&](const std::vector<BotDetail>& members) {
    return routing_folder(RoutingTurn{bots, channel, "Room", "hi", none, members});
  };
  // Zed comes first but has no folder, so this would fail if the Claude member did not take
  // precedence over member order.
  EXPECT_EQ(folder_for({routed_member("zed", "Zed", "chatgpt"), routed_member("ana", "Ana", "claude")}), channel);
  // Bia's id comes from the folder just created. Zed, also a ChatGPT member, has none, so success
  // shows that the first ChatGPT member is the one looked up.
  EXPECT_EQ(folder_for({routed_member("x", "X", "other"), routed_member(made->id, "Bia", "chatgpt"), routed_member("zed", "Z", "chatgpt")}),
            existing_bot_dir(bots, made->id));
  EXPECT_EQ(folder_for({routed_member("x", "X", "other"), routed_member("y", "Y", "other")}), channel);
  // A missing ChatGPT folder is reported as an error; it does not fall back to the channel folder.
  auto missing = folder_for({routed_member("zed", "Zed", "chatgpt"), routed_member("y", "Y", "other")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "there is no bot with that id");
}

}  // namespace
}  // namespace tarn::bots::channel_chat
