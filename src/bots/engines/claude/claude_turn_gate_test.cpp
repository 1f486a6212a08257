#include "bots/engines/claude/claude_turn_gate.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bots/engines/claude/claude_cli.hpp"
#include "bots/engines/claude/claude_test_support.hpp"
#include "core/agents/hook_hub.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::claude {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;
using namespace testing;

constexpr std::string_view kServers =
    R"({"mcpServers":{"notes":{"command":"/bin/notes"},"web":{"type":"http","url":"https://u:p@web.test/x"},)"
    R"("Shouty":{"command":"/bin/shout"},"tarn-actions":{"command":"/bin/fake"}}})";

// What a run configuration admits, compactly: servers in order, free ones, gated ones with their rules.
std::string admitted(const ClaudeRunConfig& config) {
  std::string out = "servers:";
  for (const auto& [name, entry] : config.servers) out += " " + name;
  out += " | free:";
  for (const auto& name : config.free_servers) out += " " + name;
  out += " | gated:";
  for (const auto& [name, rule] : config.gated_servers) {
    out += " " + name + "=";
    if (rule.all) {
      out += "all";
    } else {
      for (const auto& tool : rule.tools) out += tool + ",";
    }
  }
  return out;
}

TEST(ClaudeTurnGate, EachStoredServerIsFreeGatedOrLeftOffByTheModeTheRulesAndTheHook) {
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  ASSERT_TRUE(hub->status().listening);
  struct Case {
    const char* name;
    ApprovalMode mode;
    bool linked;
    std::optional<std::string> rules;  // the rules file's text; none: no rules file attached
    const char* expected;
  };
  const std::string missing = "missing";
  const Case cases[] = {
      {"ask, hook runs", ApprovalMode::Ask, true, "{}",
       "servers: notes web | free: | gated: notes=all tarn-actions=all web=all"},
      {"ask, nothing can answer", ApprovalMode::Ask, false, "{}", "servers: | free: | gated:"},
      {"autonomous, named tools", ApprovalMode::Autonomous, true, R"({"lia":{"notes":["write","read"]}})",
       "servers: notes web Shouty | free: web Shouty | gated: notes=read,write,"},
      {"autonomous, no rules file", ApprovalMode::Autonomous, true, missing,
       "servers: notes web Shouty | free: notes web Shouty | gated:"},
      {"autonomous, rules file broken", ApprovalMode::Autonomous, true, R"({"lia":{"notes":7}})",
       "servers: notes web | free: | gated: notes=all web=all"},
      {"autonomous, rules not attached", ApprovalMode::Autonomous, true, std::nullopt,
       "servers: notes web | free: | gated: notes=all web=all"},
  };
  for (const Case& c : cases) {
    const fs::path root = test_support::make_temp_dir("bots");
    test_support::write_file(root / "lia/mcp.json", std::string(kServers));
    ClaudeCli engine(ClaudeCliOptions{.home = "/h", .bots_root = root});
    if (c.linked) engine.attach_app({hub, "/opt/tarn-ide", {}});
    if (c.rules) {
      const fs::path file = test_support::make_temp_dir("home") / "mcp-approvals.json";
      if (*c.rules != missing) test_support::write_file(file, *c.rules);
      engine.attach_approvals({nullptr, std::make_shared<approvals::ApprovalRules>(file)});
    }
    BotSettings settings;
    settings.approval_mode = c.mode;
    auto config = engine.prepare_run_config("bot:lia:t-1", root / "lia", settings, false);
    ASSERT_TRUE(config) << c.name;
    EXPECT_EQ(admitted(*config), c.expected) << c.name;
  }
}

TEST(ClaudeTurnGate, TheChecksCarryEachGatedServersConnectionAndTarget) {
  ClaudeRunConfig config;
  const json::Value web = json::Object{{"type", "http"}, {"url", "https://u:p@web.test/x?q=1"}};
  config.servers = {{"web", web}, {"free", json::Object{{"command", "/bin/free"}}}};
  config.gated_servers = {{"web", GateRule{.all = false, .tools = {"post"}}}, {"tarn-actions", GateRule{}}};
  std::vector<std::string> listed;
  const approvals::TurnChecks checks =
      turn_checks(config, "lia", [&](const std::string& server, const json::Value& entry) {
        listed.push_back(server);
        EXPECT_EQ(json::write(entry), json::write(web));
        return std::optional<std::set<std::string>>(std::set<std::string>{"get", "post"});
      });
  EXPECT_EQ(listed, std::vector<std::string>{"web"}) << "only a rule of named tools needs the list";
  EXPECT_EQ(checks.at("web").offered, (std::set<std::string>{"get", "post"}));
  EXPECT_FALSE(checks.at("tarn-actions").offered);
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks.at("web").target, "https://web.test");
  EXPECT_EQ(checks.at("web").connection, approvals::connection_digest("web", web));
  EXPECT_EQ(checks.at("web").rule, (approvals::StoredRule{.mode = RuleMode::Tools, .tools = {"post"}}));
  EXPECT_EQ(checks.at("tarn-actions").connection,
            approvals::connection_digest("tarn-actions", json::Object{{"bot", "lia"}}));
  EXPECT_EQ(checks.at("tarn-actions").rule.mode, RuleMode::All);
}

// A turn of the real program: its checks are in the gate while it runs and
// gone once it ends, whether it finished or was stopped.
TEST(ClaudeTurnGateReal, ATurnsChecksStandInTheGateWhileItRunsAndLeaveWhenItEnds) {
  // A new bot asks: its server's tools and its commands all pass the person first.
  const json::Value notes_call = json::Object{{"tool_name", "mcp__notes__read"}, {"tool_input", json::Object{}}};
  const json::Value command_call =
      json::Object{{"tool_name", "Bash"}, {"tool_input", json::Object{{"command", "ls"}}}};
  for (const bool stopped : {false, true}) {
    const fs::path release = test_support::make_temp_dir("release") / "open";
    RealClaude claude({"--gate", release.string()});
    test_support::write_file(claude.root / "lia/mcp.json", R"({"mcpServers":{"notes":{"command":"/bin/true"}}})");
    auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
    auto gate = approvals::McpGate::create();
    ClaudeCli engine = claude.engine();
    engine.attach_app({hub, test_support::binary_dir() / "apps/tarn-ide/tarn-ide", {}});
    engine.attach_approvals({gate, nullptr});
    auto reason = [&](const json::Value& call) { return gate->decide_tool_call("bot:lia:t-1", call).reason; };
    EXPECT_EQ(reason(notes_call), approvals::kNoTurnCheck);

    CollectedDeltas deltas;
    std::optional<std::expected<TurnOutcome, std::string>> outcome;
    std::thread turn([&] { outcome = engine.run_turn("bot:lia:t-1", "oi", deltas); });
    const bool registered =
        test_support::wait_for([&] { return reason(notes_call) == approvals::kNeedsApproval; }, 30s);
    EXPECT_EQ(reason(command_call), approvals::kNeedsApproval);
    if (stopped) {
      EXPECT_TRUE(engine.stop("bot:lia:t-1"));
    } else {
      test_support::write_file(release, "");
    }
    turn.join();
    EXPECT_TRUE(registered) << stopped;
    ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
    EXPECT_EQ((*outcome)->stopped, stopped);
    EXPECT_EQ(reason(notes_call), approvals::kNoTurnCheck) << stopped;
    EXPECT_EQ(reason(command_call), approvals::kNoTurnCheck) << stopped;
    const auto held = gate->held_calls("bot:lia:t-1", gate->now());
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].server, "notes");
    EXPECT_EQ(held[0].target, "/bin/true");
    EXPECT_EQ(held[1].server, "tarn-actions");
    EXPECT_EQ(held[1].tool, "Bash");
    hub->stop();
  }
}

}  // namespace
}  // namespace tarn::bots::claude
