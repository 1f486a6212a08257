/*
 * Exercises the tool host in two ways: prepare called directly, to see the request and the tools
 * on offer, and turns sent through ClaudeCli, to see that they reach the host. HostBench supplies
 * the bot folder, account, hub, gate and a fake MCP server. RoutedEngine joins the same bench to
 * an engine for the second kind.
 */
#include "bots/chatgpt_host/chatgpt_tool_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "bots/chatgpt_host/chatgpt_host_test_support.hpp"
#include "bots/chatgpt_host/chatgpt_prompts.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::chatgpt_host {
namespace {

namespace json = tarn_core::json;
using testing::HostBench;

// Keeps the order of the definitions, so the comparisons below check order as well as content.
// Every tool must be an object with a string "name".
std::vector<std::string> names(const std::vector<json::Value>& tools) {
  std::vector<std::string> out;
  for (const json::Value& tool : tools) out.push_back(*tool.as_object()->find("name")->as_string());
  return out;
}

// Drops the streamed text, for tests that look only at the final outcome.
class Quiet final : public DeltaSink {
 public:
  void delta(std::string_view) override {}
};

TEST(ChatGptToolHost, ADirectTurnIsOfferedTheBotsToolsItsSkillsAndItsMcpTools) {
  HostBench bench;
  ASSERT_TRUE(change_bot_settings(bench.root, "ana", [](BotSettings& s) -> std::expected<void, std::string> {
    s.model = "gpt-test";
    return {};
  }));
  auto turn = bench.turn();
  turn.prompt = "Agora: hoje.\n\noi";
  turn.image = TurnImage{"iVBORw0KGgo=", "chatgpt"};
  auto prepared = bench.host.prepare(turn);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->request.text, "Agora: hoje.\n\noi");
  EXPECT_EQ(prepared->request.model, "gpt-test");
  EXPECT_EQ(prepared->request.image_base64_png, "iVBORw0KGgo=");
  EXPECT_EQ(prepared->request.stop, bench.stop);
  // The prompt is compared with one built with no guide, so this also shows that a host without a
  // guide adds none.
  EXPECT_EQ(prepared->request.instructions,
            chatgpt_system_prompt({.instructions = "Seja breve.", .has_tools = true}, bench.bot_dir));
  ASSERT_TRUE(prepared->tools);
  std::vector<std::string> expected;
  for (const json::Value& tool : tools::bot_tool_list({})) {
    expected.push_back(*tool.as_object()->find("name")->as_string());
  }
  expected.insert(expected.end(), {"bot_skill_list", "bot_skill_read", HostBench::mcp_name("echo"),
                                   HostBench::mcp_name("whoami")});
  EXPECT_EQ(names(prepared->tools->definitions), expected);
  // The two MCP tools come last, echo before whoami, so echo is the second from the end.
  const json::Object& echo = *prepared->tools->definitions[expected.size() - 2].as_object();
  EXPECT_EQ(*echo.find("description")->as_string(), "fake / echo: Answers its text.");
  EXPECT_EQ(json::write(*echo.find("inputSchema")), R"({"type":"object","properties":{"text":{"type":"string"}}})");
  EXPECT_TRUE(HostBench::mcp_name("echo").starts_with("bot_mcp_echo_"));
  // The prefix "bot_mcp_echo_" has 13 characters and the hash part 20, which makes 33.
  EXPECT_EQ(HostBench::mcp_name("echo").size(), std::string("bot_mcp_echo_").size() + 20);
  // The server is part of the hash, so the same tool name on another server gets another offered
  // name.
  EXPECT_NE(offered_tool_name("other", "echo"), HostBench::mcp_name("echo"));
  // "--" has no letter or digit to keep, so nothing stands between the two underscores: 9
  // characters and the hash part, 29 in all.
  EXPECT_EQ(offered_tool_name("fake", "--").size(), std::string("bot_mcp__").size() + 20);
}

TEST(ChatGptToolHost, AnAutomaticTurnGetsOnlyTheTriggerToolsAndATurnWithoutABridgeNone) {
  HostBench bench;
  // The "auto-" thread in the session key is what marks this turn as automatic.
  auto prepared = bench.host.prepare(bench.turn("bot:ana:auto-0123456789abcdef0123456789abcdef"));
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(prepared->tools);
  EXPECT_EQ(names(prepared->tools->definitions),
            (std::vector<std::string>{"bot_connector_list", "bot_connector_read", "bot_trigger_event",
                                      "bot_trigger_read_pull_request", "bot_trigger_run_check",
                                      "bot_trigger_publish_review"}));

  // This host has a tool list and an account but no bridge, which shows that the bridge alone
  // decides whether tools are offered.
  ChatGptToolHost bare(ChatGptToolHostOptions{.full_tool_list = [] { return tools::bot_tool_list({}); }});
  bare.attach_access(bench.access);
  auto without = bare.prepare(bench.turn());
  ASSERT_TRUE(without) << without.error();
  EXPECT_FALSE(without->tools);
  EXPECT_NE(without->request.instructions.find(kBotNoTools), std::string::npos);
}

TEST(ChatGptToolHost, TheSignInsSentenceOrTheMissingAccountEndsTheTurnBeforeAnything) {
  HostBench bench;
  ChatGptToolHost no_account(ChatGptToolHostOptions{});
  auto missing = no_account.prepare(bench.turn());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), claude::kChatGptUnavailable);
  // The bench's host shares this account object, so signing out here changes what its next token
  // request answers, and that sentence must come back unchanged.
  bench.access->sign_out({ModelCatalogState::SignedOut, "Sign in to ChatGPT in Settings → Bots & accounts."});
  auto signed_out = bench.host.prepare(bench.turn());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error(), "Sign in to ChatGPT in Settings → Bots & accounts.");
}

// Builds its own host instead of using the bench's, because the engine takes a shared one. The
// bench is declared first: the engine's options read its root, and as members are destroyed in
// reverse order it outlives both host and engine.
struct RoutedEngine {
  RoutedEngine() {
    host->attach_access(bench.access);
    host->attach_bridge({bench.hub, bench.gate}, bench.rules);
    engine.attach_app(claude::ClaudeAppLink{.hub = bench.hub, .tarn_ide = {}, .project_folder = {}});
    engine.attach_chatgpt(host);
  }
  HostBench bench;
  std::shared_ptr<ChatGptToolHost> host = std::make_shared<ChatGptToolHost>(
      ChatGptToolHostOptions{.full_tool_list = [] { return tools::bot_tool_list({}); }});
  claude::ClaudeCli engine{claude::ClaudeCliOptions{.home = std::getenv("HOME"), .bots_root = bench.root}};
};

TEST(ChatGptToolHost, TheEngineServiceHandsAChatGptBotsTurnToTheHost) {
  RoutedEngine routed;
  Quiet quiet;
  routed.bench.access->sign_out({ModelCatalogState::SignedOut, "Sign in to ChatGPT in Settings → Bots & accounts."});
  auto outcome = routed.engine.run_turn("bot:ana:t-1", "oi", quiet);
  // The call itself succeeds; the sign-in sentence arrives as the text of an outcome that is not
  // ok. run_prompt has no such outcome and reports the same failure as an error.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->text, "Sign in to ChatGPT in Settings → Bots & accounts.");
  auto asked = routed.engine.run_prompt(routed.bench.bot_dir, "Responda sim ou não.", "oi");
  ASSERT_FALSE(asked);

  // A private turn is answered with the refusal, not with the sign-in sentence, although the
  // account is signed out here too.
  auto refused = routed.engine.run_private_turn("bot:ana:t-1", "oi", true, quiet);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, claude::kPrivateTurnRefused);

  // With no host attached, a turn gives the unavailable sentence as its text, and run_prompt gives
  // it as its error.
  claude::ClaudeCli no_host(claude::ClaudeCliOptions{.home = std::getenv("HOME"), .bots_root = routed.bench.root});
  auto unavailable = no_host.run_turn("bot:ana:t-1", "oi", quiet);
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->text, claude::kChatGptUnavailable);
  EXPECT_EQ(no_host.run_prompt(routed.bench.bot_dir, "x", "oi").error(), claude::kChatGptUnavailable);
}

TEST(ChatGptToolHost, StopReachesAChatGptTurnThroughTheRunningTurns) {
  RoutedEngine routed;
  // A server that never answers holds the turn in its preparation.
  ASSERT_TRUE(write_mcp_json(routed.bench.bot_dir,
                             json::Object{{"silent", mcp::testing_support::stdio_entry({"--mode", "silent"})}}));
  Quiet quiet;
  auto running = std::async(std::launch::async, [&] { return routed.engine.run_turn("bot:ana:t-9", "oi", quiet); });
  // The turn starts on another thread, so stop is repeated until it finds the turn among the
  // running ones and returns true.
  ASSERT_TRUE(test_support::wait_for([&] { return routed.engine.stop("bot:ana:t-9"); }));
  auto outcome = running.get();
  ASSERT_TRUE(outcome) << outcome.error();
  // The silent server is given up once the flag is set, and run_turn then returns before asking
  // the engine. A stopped turn counts as ok, not as a failure.
  EXPECT_TRUE(outcome->stopped);
  EXPECT_TRUE(outcome->ok);
  // A finished turn has left the running ones, so there is nothing more to stop.
  EXPECT_FALSE(routed.engine.stop("bot:ana:t-9"));
}

}  // namespace
}  // namespace tarn::bots::chatgpt_host
