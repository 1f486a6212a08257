/*
 * Sends tool calls through prepared turns, and through a gate or the bridge executor used
 * directly, and compares the answers as text. A bench supplies the bot folder, the approval gate
 * and hub tools that record their calls. Several tests change the bench between `prepare` and
 * `execute`, which stands for a person changing settings during the turn. What the hub received
 * and what the gate holds are checked beside the answers.
 */
#include "bots/chatgpt_host/turn_tool_gate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bots/chatgpt_host/chatgpt_host_test_support.hpp"
#include "bots/store/skill_reading.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::bot_bridge {
namespace {

namespace json = tarn_core::json;
using chatgpt_host::testing::HostBench;

// Text that does not parse is reported as a failure but still yields a default value, so the test
// goes on without dereferencing an empty result.
json::Value args(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : json::Value();
}

// The prefix tells a success from a refusal that has the same text, so one string comparison
// checks both.
std::string shown(const ToolCallResult& result) {
  return (result ? "ok: " : "error: ") + (result ? *result : result.error());
}

// Each row breaks one check, and sometimes a later one too: the first broken
// check answers, and nothing reaches the hub's tools.
TEST(TurnToolGate, ChecksTheTurnBeforeAnyTool) {
  // `change` runs after the turn is prepared and so acts as an edit in mid-turn; `name` is the
  // function called afterwards.
  struct Case {
    const char* what;
    std::function<void(HostBench&)> change;
    std::string name;
    std::string expected;
  };
  // The plan usage row changes the provider as well and still expects the plan usage answer, which
  // pins the order of those two checks. The policy row starts with echo free to run and then
  // switches to Ask, so the call is refused outright and not held for approval. The last row
  // changes nothing and shows that the same call does succeed otherwise.
  const std::vector<Case> cases{
      {"a stopped turn", [](HostBench& b) { b.stop->store(true); }, "bot_read_self",
       "error: " + std::string(kTurnNotActive)},
      {"plan usage turned off, the provider changed as well",
       [](HostBench& b) {
         b.access->set_plan(false);
         test_support::write_file(b.bot_dir / "bot.json", R"({"provider":"claude"})");
       },
       "bot_read_self", "error: " + std::string(kTurnNotActive)},
      {"bot.json unreadable", [](HostBench& b) { test_support::write_file(b.bot_dir / "bot.json", "{"); },
       "bot_read_self", "error: " + std::string(kSettingsUnreadable)},
      {"the provider changed",
       [](HostBench& b) { test_support::write_file(b.bot_dir / "bot.json", R"({"provider":"claude"})"); },
       HostBench::mcp_name("echo"), "error: " + std::string(kProviderChanged)},
      {"the skill functions go to the bot's skills", [](HostBench&) {}, "bot_skill_read",
       "error: " + std::string(kSkillReferenceRefused)},
      {"the MCP server changed",
       [](HostBench& b) {
         // The server keeps its name and only its entry differs, so the digest taken at the start
         // no longer matches.
         ASSERT_TRUE(write_mcp_json(b.bot_dir, json::Object{{"fake", HostBench::fake_entry("outro-segredo-456")}}));
       },
       HostBench::mcp_name("echo"), "error: " + std::string(kMcpConnectionChanged)},
      {"the MCP server is gone", [](HostBench& b) { ASSERT_TRUE(write_mcp_json(b.bot_dir, json::Object{})); },
       HostBench::mcp_name("echo"), "error: " + std::string(kMcpConnectionChanged)},
      {"the approval policy changed", [](HostBench& b) { b.set_mode(ApprovalMode::Ask); },
       HostBench::mcp_name("echo"), "error: " + std::string(kApprovalPolicyChanged)},
      {"a free MCP tool runs directly", [](HostBench&) {}, HostBench::mcp_name("echo"), "ok: olá"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new bench for each row, because the changes write to the bot folder and flip shared flags
    // that would spoil the rows after it.
    HostBench bench;
    auto prepared = bench.host.prepare(bench.turn());
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(prepared->tools);
    c.change(bench);
    EXPECT_EQ(shown(prepared->tools->execute(c.name, args(R"({"text":"olá","name":"nada"})"))), c.expected);
    // This holds for the successful row too: an MCP call goes to the bot's own server and not
    // through the hub's tools.
    EXPECT_TRUE(bench.tools->calls().empty());
  }
}

TEST(TurnToolGate, WithoutABridgeNoToolRuns) {
  HostBench bench;
  // The stop flag and plan usage are set to pass, and the bench's bot.json has to be readable and
  // name the chatgpt provider, so that the empty bridge is the first check to fail.
  const TurnToolGate gate(TurnToolGateSetup{.stop = bench.stop,
                                            .plan_usage_on = [] { return true; },
                                            .bot_dir = bench.bot_dir,
                                            .bridge = std::nullopt,
                                            .session = bench.session});
  // A skill function would not use the bridge, yet it is refused as well, since the bridge check
  // comes before the skill branch.
  EXPECT_EQ(shown(gate.call("bot_skill_list", json::Object{})), "error: " + std::string(kToolsUnavailable));
}

TEST(TurnToolGate, AToolThatAskedAtTheStartKeepsAskingUntilThePersonApproves) {
  HostBench bench;
  bench.set_mode(ApprovalMode::Ask);
  // The turn takes its starting policy here, while the mode is still Ask. Preparing after the
  // switch below would give a turn that lets the tool run freely.
  auto prepared = bench.host.prepare(bench.turn());
  ASSERT_TRUE(prepared) << prepared.error();
  // The person switched to Autonomous during the turn: the call still asks.
  bench.set_mode(ApprovalMode::Autonomous);
  const std::string echo = HostBench::mcp_name("echo");
  EXPECT_EQ(shown(prepared->tools->execute(echo, args(R"({"text":"olá"})"))),
            "error: " + std::string(approvals::kNeedsApproval));
  // The refused call is now held by the gate, under the server and tool that the gate was given as
  // "mcp__fake__echo".
  const auto held = bench.gate->held_calls(bench.session, bench.gate->now());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].server, "fake");
  EXPECT_EQ(held[0].tool, "echo");
  // The approval is given to the held call by its fingerprint; the repeat below uses the same
  // arguments and goes through.
  ASSERT_TRUE(bench.gate->answer_held_call(bench.session, held[0].fingerprint, ApprovalDecision::Approve,
                                           bench.gate->now()));
  EXPECT_EQ(shown(prepared->tools->execute(echo, args(R"({"text":"olá"})"))), "ok: olá");
  // Approved once: the same call asks again.
  EXPECT_EQ(shown(prepared->tools->execute(echo, args(R"({"text":"olá"})"))),
            "error: " + std::string(approvals::kNeedsApproval));
}

TEST(TurnToolGate, AnMcpAnswerReachesTheModelWithTheServersSecretsRedacted) {
  HostBench bench;
  auto prepared = bench.host.prepare(bench.turn());
  ASSERT_TRUE(prepared) << prepared.error();
  auto answer = prepared->tools->execute(HostBench::mcp_name("whoami"), json::Object{});
  ASSERT_TRUE(answer) << answer.error();
  // The absence of the secret alone would also pass on an empty answer, so the next check wants
  // the redaction mark beside the key.
  EXPECT_EQ(answer->find(chatgpt_host::testing::kSecret), std::string::npos);
  EXPECT_NE(answer->find(R"("API_KEY": "[redacted]")"), std::string::npos) << *answer;
}

TEST(BridgeExecutor, ChecksTheNameAndArgumentsAndReadsTheHubsAnswer) {
  HostBench bench;
  // Two texts around an image, flagged as an error: the texts are joined with a newline, the image
  // is left out and the flag turns the result into a refusal, giving "error: um\ndois".
  bench.tools->answers["bot_memory_update"] =
      json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", "um"}},
                                           json::Object{{"type", "image"}, {"data", "AAAA"}},
                                           json::Object{{"type", "text"}, {"text", "dois"}}}},
                   {"isError", true}};
  // An answer without "content" is still a success, with empty text.
  bench.tools->answers["bot_ui_catalog"] = json::Object{{"isError", false}};
  const BotToolBridge bridge{bench.hub, bench.gate};
  const json::Array list = tools::bot_tool_list({});
  struct Case {
    std::string session;
    std::string name;
    std::string arguments;
    std::string expected;
  };
  // The name has to be in the list for that session and the arguments have to be an object; an
  // array or a string gets the same refusal as an unknown name. The last row has a valid name and
  // arguments but a session the hub does not know, which gives a different text.
  const std::vector<Case> cases{
      {bench.session, "bot_no_such_tool", "{}", "error: " + std::string(kFunctionNotAvailable)},
      {bench.session, "bot_read_self", "[]", "error: " + std::string(kFunctionNotAvailable)},
      {bench.session, "bot_read_self", R"("texto")", "error: " + std::string(kFunctionNotAvailable)},
      // An automatic thread has only the trigger tools.
      {"bot:ana:auto-0123456789abcdef0123456789abcdef", "bot_read_self", "{}",
       "error: " + std::string(kFunctionNotAvailable)},
      {bench.session, "bot_read_self", R"({"a":1})", "ok: feito: bot_read_self"},
      {bench.session, "bot_memory_update", "{}", "error: um\ndois"},
      {bench.session, "bot_ui_catalog", "{}", "ok: "},
      // The connector tools are in the list, so the hub's executor answers them.
      {bench.session, "bot_connector_list", "{}", "ok: feito: bot_connector_list"},
      {"bot:ana:t-unregistered", "bot_read_self", "{}", "error: " + std::string(kToolSessionNotAvailable)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session + " " + c.name + " " + c.arguments);
    // The `false` turns off asking for approval, so these rows test the executor's own checks and
    // its reading of answers.
    EXPECT_EQ(shown(execute_tool_call(bridge, c.session, c.name, args(c.arguments), false, list)), c.expected);
  }
  const auto calls = bench.tools->calls();
  // Four of the nine rows reach the hub. The one answered with an error counts, since its tool did
  // run; the five refusals do not.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].session, bench.session);
  EXPECT_EQ(calls[0].tool, "bot_read_self");
  EXPECT_EQ(calls[0].arguments, args(R"({"a":1})"));
}

TEST(BridgeExecutor, InAskModeEveryCallWaitsForThePersonFirst) {
  HostBench bench;
  bench.set_mode(ApprovalMode::Ask);
  auto prepared = bench.host.prepare(bench.turn());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(shown(prepared->tools->execute("bot_read_self", json::Object{})),
            "error: " + std::string(approvals::kNeedsApproval));
  // Being held means that the hub has not seen the call at all.
  EXPECT_TRUE(bench.tools->calls().empty());
  const auto held = bench.gate->held_calls(bench.session, bench.gate->now());
  ASSERT_EQ(held.size(), 1u);
  // Tarn's own tools are held under the server name "tarn-actions", where an MCP call shows the
  // name of its server.
  EXPECT_EQ(held[0].server, "tarn-actions");
  EXPECT_EQ(held[0].tool, "bot_read_self");
  ASSERT_TRUE(bench.gate->answer_held_call(bench.session, held[0].fingerprint, ApprovalDecision::Approve,
                                           bench.gate->now()));
  // Switched to Autonomous meanwhile: a turn that began in Ask still asks.
  bench.set_mode(ApprovalMode::Autonomous);
  EXPECT_EQ(shown(prepared->tools->execute("bot_read_self", json::Object{})), "ok: feito: bot_read_self");
  // The one approval was used up by the call above.
  EXPECT_EQ(shown(prepared->tools->execute("bot_read_self", json::Object{})),
            "error: " + std::string(approvals::kNeedsApproval));
}

}  // namespace
}  // namespace tarn::bots::bot_bridge
