/*
 * Drives the configuration tool through the fixture's tool call and through the dispatch, and
 * compares the exact sentences the bot receives. One test walks the refusals and shows that they
 * leave no card; the other files one proposal by both routes and shows that a single card results.
 */
#include "bots/tools/configure_tool.hpp"

#include <gtest/gtest.h>

#include "bots/tools/person_ask_test_support.hpp"

namespace tarn::bots::tools {
namespace {

using ConfigureToolTest = testing_support::PersonAskToolTest;
using testing_support::ToolReply;
namespace json = tarn_core::json;

TEST_F(ConfigureToolTest, ProposalsThatDoNotReadOrCheckStoreNoCard) {
  // The first and fourth rows carry the same arguments and differ in session alone: the channel
  // sentence wins over the unreadable proposal, which proves the order of the checks.
  const struct {
    std::string_view arguments;
    std::string_view answer;
    std::string_view session = {};
  } cases[] = {
      {R"({"reason":"r","change":{"operation":"removeSkill","name":"x"}})", kConfigureInChat, "channel"},
      {R"({"change":{"operation":"updateInstructions","instructions":"x"}})", "Informe o motivo com o campo reason."},
      {R"({"reason":"r"})", "Informe a mudança em change."},
      {R"({"reason":"r","change":{"operation":"removeSkill","name":"x"}})", approvals::kProposalUnreadable},
      {R"({"reason":"r","change":{"operation":"addMcpUrl","name":"x","url":"http://127.0.0.1:1/mcp","token":"t"}})",
       approvals::kProposalUnreadable},
      {R"({"reason":"r","change":{"operation":"updateInstructions","instructions":"  "}})",
       "the configuration request is invalid: "},
  };
  for (const auto& c : cases) {
    // The session column is just a flag, since the bot's id is known only at run time; any text in
    // it selects a channel key.
    const std::string session = c.session.empty() ? std::string() : "bot:" + bot + ":ch-c1";
    const ToolReply got = call("bot_configure", c.arguments, session);
    EXPECT_TRUE(got.error) << c.arguments;
    // An expected answer ending in a colon and a space is a prefix, so the detail after it is not
    // pinned.
    if (c.answer.ends_with(": ")) {
      EXPECT_TRUE(got.text.starts_with(c.answer)) << got.text;
    } else {
      EXPECT_EQ(got.text, c.answer) << c.arguments;
    }
  }
  // Checked once after the loop, so it covers the whole table.
  EXPECT_TRUE(cards().empty());
}

TEST_F(ConfigureToolTest, AProposalIsFiledOnceAsAConfigurationCard) {
  const std::string proposal =
      R"({"reason":"Preciso do servidor.","change":{"operation":"addMcpUrl","name":"docs","url":"http://127.0.0.1:1234/mcp"}})";
  const ToolReply first = call("bot_configure", proposal);
  EXPECT_FALSE(first.error) << first.text;
  EXPECT_EQ(first.text,
            "Pedi à pessoa: alteração de configuração. Ela aprova no chat, e você retoma a tarefa depois da aprovação.");
  // The dispatch of an approved held call files the same card, so it finds this one waiting.
  ASSERT_TRUE(dispatch.run);
  EXPECT_TRUE(dispatch.run(bot, thread, json::parse(proposal).value()));
  // This is the third attempt, after the first call and the dispatch, and it is answered as a
  // success rather than an error.
  const ToolReply again = call("bot_configure", proposal);
  EXPECT_FALSE(again.error);
  EXPECT_EQ(again.text, "O pedido (alteração de configuração) já está esperando a aprovação da pessoa.");
  const auto stored = cards();
  ASSERT_EQ(stored.size(), 1u);
  // The reason becomes the message text, while the name and the URL become the items the person
  // sees.
  EXPECT_EQ(stored[0].text, "Preciso do servidor.");
  EXPECT_EQ(stored[0].request->kind, RequestKind::Configuration);
  EXPECT_EQ(stored[0].request->items, (std::vector<std::string>{"docs", "http://127.0.0.1:1234/mcp"}));
  EXPECT_EQ(stored[0].request->configuration, ConfigurationChange(AddMcpUrl{"docs", "http://127.0.0.1:1234/mcp"}));
  // Three attempts announce one card, so a repeat does not notify again.
  EXPECT_EQ(announced.size(), 1u);
  // The dispatch passes on the tool's own refusal text unchanged.
  const auto refused = dispatch.run(bot, thread, json::parse(R"({"reason":"r"})").value());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Informe a mudança em change.");
}

}  // namespace
}  // namespace tarn::bots::tools
