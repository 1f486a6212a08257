#include "bots/approvals/mcp_gate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <set>
#include <string>

#include "bots/approvals/server_target.hpp"

namespace tarn::bots::approvals {
namespace {

namespace json = tarn_core::json;
using namespace std::chrono_literals;

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

json::Value hook(std::string_view tool, std::optional<std::string_view> input) {
  json::Object object;
  object.append("tool_name", json::Value(tool));
  if (input) object.append("tool_input", parsed(*input));
  return object;
}

// A gate on a hand-moved clock, with one turn of session "bot:b:t" over servers
// "docs" (tool "search" named), "all" (every tool) and "tarn-actions" (every tool).
struct GateFixture : ::testing::Test {
  GateInstant now = GateInstant{} + 1000h;
  std::shared_ptr<McpGate> gate = McpGate::create([this] { return now; });
  std::vector<std::string> notified;
  std::unique_ptr<McpGate::Registration> turn;

  void SetUp() override {
    gate->set_change_notifier([this](const std::string& session) { notified.push_back(session); });
    turn = gate->register_turn("bot:b:t", checks());
  }

  static TurnChecks checks() {
    const std::map<std::string, json::Value> configured = {
        {"docs", parsed(R"({"type":"http","url":"http://127.0.0.1:9/mcp"})")},
        {"all", parsed(R"({"command":"npx","args":["x"]})")},
        {"tarn-actions", parsed(R"({"bot":"b"})")},
    };
    auto checks = build_server_checks({{"docs", StoredRule{.mode = RuleMode::Tools, .tools = {"search"}}},
                                       {"all", StoredRule{.mode = RuleMode::All, .tools = {}}},
                                       {"tarn-actions", StoredRule{.mode = RuleMode::All, .tools = {}}},
                                       {"gone", StoredRule{.mode = RuleMode::All, .tools = {}}}},
                                      configured);
    checks.at("docs").offered = std::set<std::string>{"fetch", "search"};
    return checks;
  }

  tarn_core::agents::GateDecision decide(std::string_view tool, std::optional<std::string_view> input,
                                         const std::string& session = "bot:b:t") {
    return gate->decide_tool_call(session, hook(tool, input));
  }
};

TEST_F(GateFixture, DecidesEachKindOfCallWithItsText) {
  struct Case {
    std::string session;
    json::Value hook;
    bool allow;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"bot:b:t", parsed(R"({"tool_input":{}})"), false, kNotMcpCall},
      {"bot:b:t", parsed(R"({"tool_name":7,"tool_input":{}})"), false, kNotMcpCall},
      {"bot:b:t", hook("Read", "{}"), false, kNotMcpCall},
      {"bot:b:t", hook("mcp__", "{}"), false, kNotMcpCall},
      {"bot:b:t", hook("mcp____search", "{}"), false, kNotMcpCall},
      {"bot:b:t", hook("mcp__docs__", "{}"), false, kNotMcpCall},
      {"bot:b:t", hook("mcp__docs", "{}"), false, kNotMcpCall},
      {"bot:b:other", hook("mcp__docs__search", "{}"), false, kNoTurnCheck},
      {"bot:b:t", hook("mcp__gone__search", "{}"), false, kNoServerCheck},
      {"bot:b:t", hook("mcp__docs__fetch", std::nullopt), true, kToolNotNamed},
      {"bot:b:t", hook("mcp__docs__search", std::nullopt), false, kNoArguments},
      {"bot:b:t", hook("mcp__docs__search", "null"), false, kNeedsApproval},
      {"bot:b:t", hook("mcp__all__a__b", R"({"q":1})"), false, kNeedsApproval},
      {"bot:b:t", hook("Bash", R"({"command":"ls"})"), false, kNeedsApproval},
      // Names the server does not offer, exactly, ask: it may read them as a named tool.
      {"bot:b:t", hook("mcp__docs__Search", "{}"), false, kNeedsApproval},
      {"bot:b:t", hook("mcp__docs__search2", "{}"), false, kNeedsApproval},
  };
  for (const Case& c : cases) {
    now += 1s;  // held calls list oldest first
    const auto decision = gate->decide_tool_call(c.session, c.hook);
    EXPECT_EQ(decision.allow, c.allow) << json::write(c.hook);
    EXPECT_EQ(decision.reason, c.reason) << json::write(c.hook);
  }
  const auto held = gate->held_calls("bot:b:t", now);
  ASSERT_EQ(held.size(), 5u);
  EXPECT_EQ(held[0].tool, "search");
  EXPECT_TRUE(held[0].arguments.is_null());
  EXPECT_EQ(held[1].server, "all");
  EXPECT_EQ(held[1].tool, "a__b");
  EXPECT_EQ(held[1].target, "npx");
  EXPECT_EQ(held[2].server, "tarn-actions");
  EXPECT_EQ(held[2].tool, "Bash");
  EXPECT_EQ(held[3].tool, "Search");
  EXPECT_EQ(held[4].tool, "search2");
  EXPECT_EQ(notified, std::vector<std::string>(5, "bot:b:t"));
}

TEST_F(GateFixture, ARuleOfNamedToolsAsksForEveryToolWhenTheServersToolsAreUnknown) {
  auto checks = GateFixture::checks();
  checks.at("docs").offered.reset();
  const auto unknown = gate->register_turn("bot:b:u", std::move(checks));
  EXPECT_EQ(decide("mcp__docs__fetch", "{}", "bot:b:u").reason, kNeedsApproval);
  EXPECT_EQ(decide("mcp__docs__fetch", "{}").reason, kToolNotNamed);
}

TEST_F(GateFixture, HoldsACallOnceAndAnApprovalLetsItRunOnce) {
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"a"})").reason, kNeedsApproval);
  const GateInstant first = now;
  now += 5s;
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"a"})").reason, kNeedsApproval);
  auto held = gate->held_calls("bot:b:t", now);
  ASSERT_EQ(held.size(), 1u) << "the same call twice is one held call";
  EXPECT_EQ(held[0].created, first);

  EXPECT_FALSE(gate->answer_held_call("bot:b:other", held[0].fingerprint, ApprovalDecision::Approve, now))
      << "another conversation cannot answer it";
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", held[0].fingerprint, ApprovalDecision::Approve, now));
  EXPECT_FALSE(gate->answer_held_call("bot:b:t", held[0].fingerprint, ApprovalDecision::Approve, now))
      << "a second answer finds nothing";
  EXPECT_TRUE(gate->held_calls("bot:b:t", now).empty());

  now += 1s;
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"b"})").reason, kNeedsApproval) << "another value is a new call";
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"a"})", "bot:b:u").reason, kNoTurnCheck);
  const auto approved = decide("mcp__docs__search", R"({"q":"a"})");
  EXPECT_TRUE(approved.allow);
  EXPECT_EQ(approved.reason, kApprovedCall);
  now += 1s;
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"a"})").reason, kNeedsApproval) << "the approval is spent";

  held = gate->held_calls("bot:b:t", now);
  ASSERT_EQ(held.size(), 2u);
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", held[1].fingerprint, ApprovalDecision::Reject, now));
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"a"})").reason, kNeedsApproval) << "a rejection stores nothing";
  EXPECT_EQ(gate->held_calls("bot:b:t", now).size(), 2u);
}

TEST_F(GateFixture, AnApprovalNeverCrossesConversations) {
  auto other = gate->register_turn("bot:b:u", checks());
  EXPECT_EQ(decide("mcp__docs__search", "{}").reason, kNeedsApproval);
  const std::string id = gate->held_calls("bot:b:t", now).at(0).fingerprint;
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", id, ApprovalDecision::Approve, now));
  EXPECT_EQ(decide("mcp__docs__search", "{}", "bot:b:u").reason, kNeedsApproval);
  EXPECT_TRUE(decide("mcp__docs__search", "{}").allow);
}

TEST_F(GateFixture, KeepsAtMost64HeldCallsAndStillNotifies) {
  for (int i = 0; i < 65; ++i) {
    EXPECT_EQ(decide("mcp__all__run", fmt::format(R"({{"n":{}}})", i)).reason, kNeedsApproval);
  }
  EXPECT_EQ(notified.size(), 65u);
  const auto held = gate->held_calls("bot:b:t", now);
  ASSERT_EQ(held.size(), kMaxHeldCalls);
  for (const HeldCall& call : held) EXPECT_NE(json::write(call.arguments), R"({"n":64})");
}

TEST_F(GateFixture, DropsHeldCallsAfterADayAndApprovalsAfterTheirDay) {
  decide("mcp__all__old", "{}");
  now += 10s;
  decide("mcp__all__young", "{}");
  now += 86399s - 10s;
  ASSERT_EQ(gate->held_calls("bot:b:t", now).size(), 2u) << "86399 seconds old is still held";
  now += 1s;
  auto held = gate->held_calls("bot:b:t", now);
  ASSERT_EQ(held.size(), 1u) << "86400 seconds old is gone";
  EXPECT_EQ(held[0].tool, "young");

  ASSERT_TRUE(gate->answer_held_call("bot:b:t", held[0].fingerprint, ApprovalDecision::Approve, now));
  now += 86399s;
  EXPECT_TRUE(decide("mcp__all__young", "{}").allow);
  decide("mcp__all__young", "{}");
  held = gate->held_calls("bot:b:t", now);
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", held.at(0).fingerprint, ApprovalDecision::Approve, now));
  now += 86400s;
  EXPECT_EQ(decide("mcp__all__young", "{}").reason, kNeedsApproval) << "an approval lasts a day";
}

TEST_F(GateFixture, ATurnsChecksEndWithItsRegistration) {
  turn.reset();
  EXPECT_EQ(decide("mcp__all__run", "{}").reason, kNoTurnCheck);
  auto first = gate->register_turn("bot:b:t", checks());
  auto second = gate->register_turn("bot:b:t", {});
  EXPECT_EQ(decide("mcp__all__run", "{}").reason, kNoServerCheck) << "a later registration replaces the checks";
  second.reset();
  EXPECT_EQ(decide("mcp__all__run", "{}").reason, kNoTurnCheck) << "a release removes whatever the key holds";
}

// Whatever reaches the relay, Tarn runs a call of a tool its rules name only
// as the person approved it and the hook let it through a moment ago, once.
TEST_F(GateFixture, TheRelayRunsANamedToolOnlyAsTheHookLetItThrough) {
  const json::Value arguments = parsed(R"({"q":"x"})");
  const auto relayed = [&](const std::string& server, const std::string& tool, const json::Value& input,
                           const std::string& session = "bot:b:t") {
    auto admitted = gate->admit_relayed_call(session, server, tool, input);
    return admitted ? std::string("runs") : admitted.error();
  };
  EXPECT_EQ(relayed("docs", "fetch", arguments), "runs") << "a tool the rules leave out";
  EXPECT_EQ(relayed("free", "anything", arguments), "runs") << "a server the rules do not name";
  EXPECT_EQ(relayed("docs", "search", arguments), kNotLetThrough) << "never asked through the hook";
  EXPECT_EQ(relayed("all", "run", arguments), kNotLetThrough);
  EXPECT_EQ(relayed("docs", "search", arguments, "bot:b:other"), kNoTurnCheck);

  EXPECT_FALSE(decide("mcp__docs__search", R"({"q":"x"})").allow);
  EXPECT_EQ(relayed("docs", "search", arguments), kNotLetThrough) << "held, not let through";
  const auto held = gate->held_calls("bot:b:t", now);
  ASSERT_EQ(held.size(), 1u);
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", held[0].fingerprint, ApprovalDecision::Approve, now));
  EXPECT_EQ(relayed("docs", "search", arguments), kNotLetThrough) << "approved, but the hook has not let it through";
  EXPECT_EQ(decide("mcp__docs__search", R"({"q":"x"})").reason, kApprovedCall);
  EXPECT_EQ(relayed("docs", "search", parsed(R"({"q":"y"})")), kNotLetThrough) << "another call";
  EXPECT_EQ(relayed("docs", "search", parsed(R"({"q":"x"})")), "runs");
  EXPECT_EQ(relayed("docs", "search", arguments), kNotLetThrough) << "once";

  // What the hook let through waits ten minutes, and no longer than its turn.
  ASSERT_FALSE(decide("mcp__all__run", "{}").allow);
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", gate->held_calls("bot:b:t", now)[0].fingerprint,
                                     ApprovalDecision::Approve, now));
  ASSERT_TRUE(decide("mcp__all__run", "{}").allow);
  now += kRelayPassLife;
  EXPECT_EQ(relayed("all", "run", parsed("{}")), kNotLetThrough);
  ASSERT_FALSE(decide("mcp__all__run", "{}").allow);
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", gate->held_calls("bot:b:t", now)[0].fingerprint,
                                     ApprovalDecision::Approve, now));
  ASSERT_TRUE(decide("mcp__all__run", "{}").allow);
  turn.reset();
  turn = gate->register_turn("bot:b:t", checks());
  EXPECT_EQ(relayed("all", "run", parsed("{}")), kNotLetThrough);
}

// Claude Code asks for a permission once more, after the hook let a command
// through, when the command writes what it guards: the gate grants it for
// the call the person approved, once, within its turn, and for nothing else.
TEST_F(GateFixture, ThePermissionTheEngineAsksForACommandIsTheApprovalOfThatCall) {
  const auto asks = [&](std::string_view tool, std::string_view input, const std::string& session = "bot:b:t") {
    json::Value question = hook(tool, input);
    question.as_object()->append("hook_event_name", "PermissionRequest");
    const auto decision = gate->decide_tool_call(session, question);
    return decision.allow ? std::string("granted") : decision.reason;
  };
  const std::string_view line = R"({"command":"echo x >> ~/.bashrc","description":"d"})";
  EXPECT_EQ(asks("Bash", line), kEngineAsks) << "nobody approved it";
  EXPECT_EQ(decide("Bash", line).reason, kNeedsApproval);
  EXPECT_EQ(asks("Bash", line), kEngineAsks) << "held, not approved";
  ASSERT_TRUE(gate->answer_held_call("bot:b:t", gate->held_calls("bot:b:t", now)[0].fingerprint,
                                     ApprovalDecision::Approve, now));
  EXPECT_EQ(asks("Bash", line), kEngineAsks) << "approved, but the hook has not let it through";
  EXPECT_EQ(decide("Bash", line).reason, kApprovedCall);
  EXPECT_EQ(asks("Bash", R"({"command":"echo y >> ~/.bashrc","description":"d"})"), kEngineAsks) << "another call";
  EXPECT_EQ(asks("Bash", line, "bot:b:other"), kNoTurnCheck) << "another conversation";
  EXPECT_EQ(asks("Bash", R"({"description":"d","command":"echo x >> ~/.bashrc"})"), "granted")
      << "the same call, its members in another order";
  EXPECT_EQ(asks("Bash", line), kEngineAsks) << "once";

  // A call let through waits ten minutes, and no longer than its turn.
  const auto let_through = [&] {
    ASSERT_FALSE(decide("Bash", line).allow);
    ASSERT_TRUE(gate->answer_held_call("bot:b:t", gate->held_calls("bot:b:t", now)[0].fingerprint,
                                       ApprovalDecision::Approve, now));
    ASSERT_TRUE(decide("Bash", line).allow);
  };
  let_through();
  now += kRelayPassLife;
  EXPECT_EQ(asks("Bash", line), kEngineAsks);
  let_through();
  turn.reset();
  turn = gate->register_turn("bot:b:t", checks());
  EXPECT_EQ(asks("Bash", line), kEngineAsks) << "the pass ended with its turn";

  // Nothing but a shell command is asked for this way, and where no person
  // answers for the turn's commands nobody approved any.
  EXPECT_EQ(asks("mcp__all__run", "{}"), kEngineAsks);
  const CommandCheck admits = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  turn.reset();
  turn = gate->register_turn("bot:b:t", {}, admits);
  EXPECT_TRUE(decide("Bash", line).allow) << "admitted by the turn's command check";
  EXPECT_EQ(asks("Bash", line), kEngineAsks);
}

// A shell command that calls Tarn's tool program goes with its call, which
// the hub keeps for the engine's shell to run; one whose call cannot run is refused.
TEST(McpGateCommands, AnAdmittedCallOfTheToolProgramGoesWithItsPass) {
  auto gate = McpGate::create();
  const CommandCheck admits = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  const ToolCallOf tool_calls =
      [](std::string_view command) -> std::optional<std::expected<tarn_core::agents::ToolPass, std::string>> {
    if (command == "tool") return tarn_core::agents::ToolPass{.tool = "bot_read_self", .arguments = json::Object{{"a", 1}}};
    if (command == "broken") return std::unexpected(std::string("the arguments are not JSON"));
    return std::nullopt;
  };
  auto turn = gate->register_turn("bot:b:t", {}, admits, tool_calls);
  const auto decide = [&](std::string_view command) {
    return gate->decide_tool_call("bot:b:t", hook("Bash", "{\"command\":\"" + std::string(command) + "\"}"));
  };
  const auto called = decide("tool");
  EXPECT_TRUE(called.allow);
  ASSERT_TRUE(called.pass);
  EXPECT_EQ(called.pass->tool, "bot_read_self");
  EXPECT_EQ(json::write(called.pass->arguments), R"({"a":1})");
  EXPECT_TRUE(decide("ls").allow);
  EXPECT_FALSE(decide("ls").pass);
  const auto broken = decide("broken");
  EXPECT_FALSE(broken.allow);
  EXPECT_EQ(broken.reason, "the arguments are not JSON");
}

TEST(McpFingerprint, FollowsTheValuesNotTheOrderOfMembers) {
  const std::string connection = connection_digest("docs", parsed(R"({"url":"http://a","type":"http"})"));
  EXPECT_EQ(connection.size(), 64u);
  EXPECT_EQ(connection, connection_digest("docs", parsed(R"({"type":"http","url":"http://a"})")));
  EXPECT_NE(connection, connection_digest("docs2", parsed(R"({"type":"http","url":"http://a"})")));
  EXPECT_TRUE(connection_matches("docs", parsed(R"({"type":"http","url":"http://a"})"), connection));
  EXPECT_FALSE(connection_matches("docs", parsed(R"({"type":"http","url":"http://b"})"), connection));

  const auto print = [&](std::string_view arguments) {
    return call_fingerprint("bot:b:t", connection, "search", parsed(arguments));
  };
  EXPECT_EQ(print(R"({"b":{"y":1,"x":[{"q":1,"p":2}]},"a":"1","ab":true})"),
            print(R"({"ab":true,"a":"1","b":{"x":[{"p":2,"q":1}],"y":1}})"));
  EXPECT_NE(print(R"({"x":[1,2]})"), print(R"({"x":[2,1]})"));
  EXPECT_NE(print(R"({"x":1})"), print(R"({"x":"1"})"));
  EXPECT_NE(print("{}"), call_fingerprint("bot:b:u", connection, "search", parsed("{}")));
}

TEST(McpServerTarget, ShowsTheCommandOrTheOriginOfTheAddress) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({"type":"http","url":"https://user:secret@Example.COM:8443/mcp/?token=x#frag"})", "https://example.com:8443"},
      {R"({"url":"http://127.0.0.1:9/a/b/"})", "http://127.0.0.1:9"},
      {R"({"type":"sse","url":"https://example.com:443/sse"})", "https://example.com"},
      {R"({"command":"npx","args":["-y","x"]})", "npx"},
      {R"({"type":"stdio","command":7})", ""},
      {R"({"type":"http","url":"not an address"})", ""},
      {R"({"type":"http"})", ""},
      {R"({"type":"ws","url":"ws://a"})", ""},
      {R"("npx")", ""},
  };
  for (const auto& [entry, target] : cases) EXPECT_EQ(server_target(parsed(entry)), target) << entry;
}

}  // namespace
}  // namespace tarn::bots::approvals
