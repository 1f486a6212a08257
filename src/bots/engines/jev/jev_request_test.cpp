/*
 * Checks the shortening rule directly, and the rest through the decider: a question is decided,
 * then the request that reached the fake is read back. This covers the exact body and headers, the
 * limit on each text and the choice of history. The decision itself is ignored throughout.
 */
#include "bots/engines/jev/jev_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bots/engines/jev/jev_test_support.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::jev {
namespace {

using testing_support::JevDeciderTest;
namespace json = tarn_core::json;
namespace text = tarn_core::text;

// The limit includes the "…" and applies after the white space is joined. "ab    cd" first becomes
// "ab cd", five characters; with a limit of 4 its first three, "ab ", stay and the mark follows
// the space.
TEST(JevShortening, JoinsAtWhiteSpaceAndCutsByCharacters) {
  const std::pair<std::pair<std::string, std::size_t>, std::string> cases[] = {
      {{"  two\t\n words  ", 80}, "two words"},
      {{"no\u00a0break\u2003em", 80}, "no break em"},
      {{" \n\t ", 80}, ""},
      {{"abcde", 5}, "abcde"},
      {{"abcdef", 5}, "abcd…"},
      {{"éééééé", 5}, "éééé…"},
      {{"ab    cd", 4}, "ab …"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(shortened(input.first, input.second), expected) << input.first;
  }
}

// The body as sent, read back from the fake.
class JevRequestTest : public JevDeciderTest {
 protected:
  // Sends `question` and returns the body the fake received, parsed. A missing or unparsable body
  // gives a default value, so the caller's own expectations fail on it.
  json::Value sent_body(const RoutingQuestion& question) {
    save_fake_key();
    (void)decider.decide(question);
    const auto request = last_request();
    const auto* body = json::string_member(request, "body");
    if (!body) return {};
    return json::parse(*body).value_or(json::Value());
  }
};

TEST_F(JevRequestTest, TheBodyHoldsTheRoomInItsFixedOrderWithTheKeyAsBearer) {
  // The uneven white space is deliberate: it must collapse in the room, the summary and the
  // history, but stay inside the new message. Ana's blank line must vanish from the history, and
  // Rui's blank summary and absent team must leave just "Rui bot.".
  RoutingQuestion question{
      .room = "  Design   room ",
      .humans = {"Pessoa"},
      .candidates = {{.id = "ana", .name = "Ana", .summary = "Writes\nthe   docs.", .team = "Docs"},
                     {.id = "rui", .name = "Rui", .summary = " ", .team = std::nullopt}},
      .history = {{"Pessoa", "hello"}, {"Ana", "  \n "}, {"Rui", "ok \t then"}},
      .author = "Pessoa",
      .text = "  Who  can\nhelp?  \n"};
  save_fake_key();
  (void)decider.decide(question);
  const auto request = last_request();
  EXPECT_EQ(*json::string_member(request, "method"), "POST");
  EXPECT_EQ(*json::string_member(request, "path"), "/v1/systemone");
  const auto* headers = json::member(request, "headers");
  EXPECT_EQ(*json::string_member(*headers, "authorization"), "Bearer test-jev-key");
  EXPECT_EQ(*json::string_member(*headers, "content-type"), "application/json");
  EXPECT_EQ(*json::string_member(*headers, "accept"), "application/json");
  // Compared as one whole string, so a change in member order, spacing or prompt wording fails
  // here.
  EXPECT_EQ(
      *json::string_member(request, "body"),
      R"({"state":{"room":"Design room","humans_in_room":["Pessoa"],"bots_in_room":["Ana","Rui"],)"
      R"("recent_messages":[{"from":"Pessoa","text":"hello"},{"from":"Rui","text":"ok then"}],)"
      R"("new_message":{"from":"Pessoa","text":"Who  can\nhelp?"}},"mode":"jev-latest",)"
      R"("questions":{"roomRouting":{"type":"choice","instructions":"Which bot in this room should answer )"
      R"(`new_message`? Choose __everyone__ only when the message needs several members to answer.",)"
      R"("criteria":{"ana":"Ana, Docs bot. Writes the docs.","rui":"Rui bot.","__everyone__":"Several members: )"
      R"(the message explicitly needs answers or work from more than one member of the room, for example it asks )"
      R"(everyone or asks each member for their part."}}}})");

  // Without history the member is left out.
  question.history = {{"Ana", " "}};
  // The only line left is blank, so nothing is kept and the member is absent rather than an empty
  // array.
  const auto quiet = sent_body(question);
  EXPECT_EQ(json::member(json::member(quiet, "state"), "recent_messages"), nullptr);
}

TEST_F(JevRequestTest, NamesTeamsSummariesAndTextsAreShortenedToTheirLimits) {
  const std::string name(100, 'n');
  const std::string team(130, 't');
  const std::string summary(450, 's');
  // Every length but bot b's is over its limit. The new message has 7999 letters and one "é" after
  // its leading spaces, which is 8000 characters but 8001 bytes; a cut by bytes would split the
  // "é".
  RoutingQuestion question{.room = std::string(90, 'r'),
                           .humans = {std::string(85, 'h')},
                           .candidates = {{.id = "a", .name = name, .summary = summary, .team = team},
                                          {.id = "b", .name = "B", .summary = {}, .team = std::string("  ")}},
                           .history = {{std::string(81, 'f'), std::string(600, 'x')}},
                           .author = std::string(95, 'p'),
                           .text = "  " + std::string(7999, 'm') + "é" + std::string(10, 'z') + "  "};
  const auto body = sent_body(question);
  const auto* state = json::member(body, "state");
  // What shortened should give for a run of one letter: `n` characters in all, the last of them
  // the "…".
  const auto cut = [](char c, std::size_t n) { return std::string(n - 1, c) + "…"; };
  EXPECT_EQ(*json::string_member(*state, "room"), cut('r', 80));
  EXPECT_EQ(*json::member(state, "humans_in_room")->as_array()->front().as_string(), cut('h', 80));
  EXPECT_EQ(*json::member(state, "bots_in_room")->as_array()->front().as_string(), cut('n', 80));
  const auto& line = json::member(state, "recent_messages")->as_array()->front();
  EXPECT_EQ(*json::string_member(line, "from"), cut('f', 80));
  EXPECT_EQ(*json::string_member(line, "text"), cut('x', 500));
  const auto* message = json::member(state, "new_message");
  EXPECT_EQ(*json::string_member(*message, "from"), cut('p', 80));
  EXPECT_EQ(*json::string_member(*message, "text"), std::string(7999, 'm') + "é") << "8000 characters, not bytes";
  const auto* criteria = json::member(json::member(json::member(body, "questions"), "roomRouting"), "criteria");
  // Name, team and summary are each cut on their own before they are joined, so the whole may be
  // longer than any single limit.
  EXPECT_EQ(*json::string_member(*criteria, "a"), cut('n', 80) + ", " + cut('t', 120) + " bot. " + cut('s', 400));
  EXPECT_EQ(*json::string_member(*criteria, "b"), "B bot.") << "a blank team reads as none";
}

TEST_F(JevRequestTest, TheHistoryKeepsTheNewestMessagesThatFitSixThousandCharacters) {
  const auto texts_of = [](const json::Value& body) {
    std::vector<std::string> texts;
    const auto* recent = json::member(json::member(body, "state"), "recent_messages");
    if (recent && recent->is_array()) {
      for (const auto& line : *recent->as_array()) texts.push_back(*json::string_member(line, "text"));
    }
    return texts;
  };
  // Each message counts 500 characters of text and the 6 of "Pessoa": eleven
  // fit. The twelfth from the end ends the walk, so the short one before it
  // stays out too; an empty text counts nothing and is passed over.
  RoutingQuestion question = room_of({"a", "b"});
  // The oldest message. At 11 characters it would still fit beside the eleven kept ones, 5566 + 11
  // = 5577, so its absence shows that the walk stops at the first message too many instead of
  // looking for smaller ones.
  question.history.push_back({"Pessoa", "short"});
  for (int i = 0; i < 13; ++i) {
    question.history.push_back({"Pessoa", std::string(600, static_cast<char>('A' + i))});
    // This blank line falls among the kept messages, so it is really reached by the walk and must
    // not end it.
    if (i == 5) question.history.push_back({"Pessoa", " "});
  }
  std::vector<std::string> expected;
  // The letters run from the third to the thirteenth, eleven in all and oldest first, though the
  // walk picks them newest first.
  for (int i = 2; i < 13; ++i) expected.push_back(std::string(499, static_cast<char>('A' + i)) + "…");
  EXPECT_EQ(texts_of(sent_body(question)), expected);

  // The label counts in full, though it is sent shortened.
  question.history = {{"Pessoa", "hello"}, {std::string(5990, 'L'), "hi"}};
  // The newest line costs 5990 + 2 = 5992; "hello" from "Pessoa" adds 11 and makes 6003, over
  // 6000.
  EXPECT_EQ(texts_of(sent_body(question)), std::vector<std::string>{"hi"});
  question.history = {{"Pessoa", "hello"}, {std::string(5980, 'L'), "hi"}};
  // With ten characters fewer in the label the sum is 5982 + 11 = 5993, so both lines fit.
  EXPECT_EQ(texts_of(sent_body(question)), (std::vector<std::string>{"hello", "hi"}));
}

}  // namespace
}  // namespace tarn::bots::jev
