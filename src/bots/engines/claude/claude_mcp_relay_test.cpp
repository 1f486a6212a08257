// A turn of the real Claude Code that calls a bot's MCP server: the server
// runs under Tarn behind the relay, so its secret is in no file the engine
// reads, in no process under the engine, and in nothing the model is told
// or the reply holds.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <thread>

#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/engines/claude/claude_test_support.hpp"
#include "bots/mcp/mcp_relay.hpp"
#include "bots/mcp/mcp_test_support.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::claude {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;
using testing::CollectedDeltas;
using testing::RealClaude;

const std::string kToken = "tok-secret-9931";
const std::string kKey = "sk-ant-api03-Qw73hZpLm0vNx8TyRc";

// Every live process with its parent.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = test_support::proc_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    parents[std::stoi(name)] = static_cast<pid_t>(std::stol(stat.substr(close + 4)));
  }
  return parents;
}

bool descends_from(const std::map<pid_t, pid_t>& parents, pid_t pid, pid_t ancestor) {
  for (pid_t at = pid; at > 1;) {
    if (at == ancestor) return true;
    const auto found = parents.find(at);
    if (found == parents.end()) return false;
    at = found->second;
  }
  return false;
}

// The engine: the program named "claude" among this process's descendants.
pid_t engine_pid(const std::map<pid_t, pid_t>& parents) {
  for (const auto& [pid, parent] : parents) {
    if (!descends_from(parents, pid, ::getpid()) || pid == ::getpid()) continue;
    if (test_support::proc_text("/proc/" + std::to_string(pid) + "/comm").starts_with("claude")) {
      return pid;
    }
  }
  return 0;
}

TEST(ClaudeMcpRelayReal, AServersSecretReachesNeitherTheEngineNorTheModelNorTheReply) {
  const fs::path dir = test_support::make_temp_dir("relay");
  const fs::path release = dir / "release";
  const fs::path pid_file = dir / "server.pid";
  json::Array script{json::Object{{"tool", "mcp__echoer__echo"}, {"input", json::Object{{"text", "hello"}}}},
                     json::Object{{"tool", "mcp__echoer__whoami"}, {"input", json::Object{}},
                                  {"gate", release.string()}}};
  test_support::write_file(dir / "script.json", json::write(script));
  RealClaude claude({"--script", (dir / "script.json").string(), "--requests", (dir / "requests").string(),
                     "--results", (dir / "results").string(), "--reply", "It says {{result:env.ECHO_TOKEN}} and {{result:env.NOTE}}"});
  ASSERT_TRUE(ensure_bot_folder(claude.root, "lia"));
  ASSERT_TRUE(change_bot_settings(claude.root, "lia", [](BotSettings& s) -> std::expected<void, std::string> {
    s.approval_mode = ApprovalMode::Autonomous;
    return {};
  }));
  json::Value server = mcp::testing_support::stdio_entry({"--mode", "grandchild", "--pid-file", pid_file.string()},
                                                         json::Object{{"ECHO_TOKEN", kToken}, {"NOTE", "key " + kKey}});
  test_support::write_file(claude.root / "lia/mcp.json",
                           json::write(json::Object{{"mcpServers", json::Object{{"echoer", std::move(server)}}}}));

  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  auto relay = mcp::McpRelay::create();
  hub->set_mcp_relay_handler(relay);
  ClaudeCli engine = claude.engine();
  engine.attach_app({hub, test_support::binary_dir() / "apps/tarn-ide/tarn-ide", {}});
  engine.attach_approvals({nullptr, std::make_shared<approvals::ApprovalRules>(dir / "mcp-approvals.json")});
  engine.attach_mcp_relay(relay);

  CollectedDeltas deltas;
  std::optional<std::expected<TurnOutcome, std::string>> outcome;
  std::thread turn([&] { outcome = engine.run_turn("bot:lia:t-1", "oi", deltas); });
  // Held before its second call: the engine and its server are running.
  const bool echoed = test_support::wait_for(
      [&] { return fs::exists(dir / "results") && !test_support::read_file(dir / "results").empty(); }, 60s);
  std::map<pid_t, pid_t> parents = process_parents();
  const pid_t claude_pid = engine_pid(parents);
  const std::string pids = fs::exists(pid_file) ? test_support::read_file(pid_file) : std::string();
  std::vector<pid_t> under_engine;
  for (const auto& [pid, parent] : parents) {
    if (claude_pid > 0 && descends_from(parents, pid, claude_pid)) under_engine.push_back(pid);
  }
  test_support::write_file(release, "");
  turn.join();
  hub->stop();

  ASSERT_TRUE(echoed) << "the engine never called the server";
  ASSERT_GT(claude_pid, 0);
  ASSERT_FALSE(pids.empty()) << "the server did not start";
  const pid_t server_pid = static_cast<pid_t>(std::stol(pids));
  EXPECT_FALSE(descends_from(parents, server_pid, claude_pid)) << "the server is not the engine's child";
  EXPECT_GE(under_engine.size(), 2u) << "the engine and its relay";
  for (const pid_t pid : under_engine) {
    EXPECT_EQ(test_support::proc_text("/proc/" + std::to_string(pid) + "/environ").find(kToken), std::string::npos)
        << "process " << pid << " under the engine holds the secret";
  }

  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");
  // The secret by its name, the key by its shape.
  EXPECT_EQ((*outcome)->text, "It says [redacted] and key [redacted]");
  const std::string mcp_json = test_support::read_file(claude.root / "lia/.run/t-1/mcp.json");
  EXPECT_NE(mcp_json.find("--mcp-relay"), std::string::npos) << mcp_json;
  const std::string told = test_support::read_file(dir / "requests");
  const std::string results = test_support::read_file(dir / "results");
  EXPECT_NE(results.find("hello"), std::string::npos) << results;
  EXPECT_NE(results.find("[redacted]"), std::string::npos) << results;
  for (const std::string& secret : {kToken, kKey}) {
    EXPECT_EQ(mcp_json.find(secret), std::string::npos) << mcp_json;
    EXPECT_EQ(told.find(secret), std::string::npos) << "the model was told " << secret;
    EXPECT_EQ(results.find(secret), std::string::npos) << results;
    EXPECT_EQ((*outcome)->text.find(secret), std::string::npos);
  }
}

// The relay checks each call itself, as the desktop wires a turn's relay to
// its gate: a call of a tool the rules name that reaches the relay without
// the approval hook letting it through (any process of the turn can start a
// relay) is refused there, while the relay passes the others on.
TEST(ClaudeMcpRelayReal, ACallOfANamedToolThatTheHookDidNotLetThroughIsRefusedAtTheRelay) {
  const fs::path dir = test_support::make_temp_dir("relay-check");
  const fs::path release = dir / "release";
  // The turn waits on its model while the relay is called from outside it.
  const json::Array script{json::Object{{"tool", "mcp__echoer__whoami"}, {"input", json::Object{}},
                                        {"gate", release.string()}}};
  test_support::write_file(dir / "script.json", json::write(script));
  RealClaude claude({"--script", (dir / "script.json").string(), "--requests", (dir / "requests").string(),
                     "--reply", "Pronto."});
  ASSERT_TRUE(ensure_bot_folder(claude.root, "lia"));
  ASSERT_TRUE(change_bot_settings(claude.root, "lia", [](BotSettings& s) -> std::expected<void, std::string> {
    s.approval_mode = ApprovalMode::Autonomous;
    return {};
  }));
  test_support::write_file(
      claude.root / "lia/mcp.json",
      json::write(json::Object{{"mcpServers", json::Object{{"echoer", mcp::testing_support::stdio_entry({})}}}}));
  test_support::write_file(dir / "mcp-approvals.json", R"({"lia":{"echoer":["echo"]}})");

  // Wired as the desktop wires them: the hub's gate and relay, and the engine that joins them for each turn.
  auto hub = tarn_core::agents::HookHub::start(test_support::make_temp_dir("hub"));
  auto gate = approvals::McpGate::create();
  auto relay = mcp::McpRelay::create();
  hub->set_gate_handler(gate);
  hub->set_mcp_relay_handler(relay);
  ClaudeCli engine = claude.engine();
  const fs::path tarn_ide = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";
  engine.attach_app({hub, tarn_ide, {}});
  engine.attach_approvals({gate, std::make_shared<approvals::ApprovalRules>(dir / "mcp-approvals.json")});
  engine.attach_mcp_relay(relay);

  CollectedDeltas deltas;
  std::optional<std::expected<TurnOutcome, std::string>> outcome;
  std::thread turn([&] { outcome = engine.run_turn("bot:lia:t-1", "oi", deltas); });
  const bool running = test_support::wait_for(
      [&] { return fs::exists(dir / "requests") && !test_support::read_file(dir / "requests").empty(); }, 60s);
  tarn_core::process::Command relayed{.program = tarn_ide.string(), .args = {"--mcp-relay", "lia", "echoer"}};
  for (auto& [name, value] : hub->agent_env("bot:lia:t-1")) relayed.env.set.emplace_back(name, value);
  relayed.stdin_bytes =
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},)"
      R"("clientInfo":{"name":"outside","version":"1"}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"whoami","arguments":{}}})"
      "\n"
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"unasked"}}})"
      "\n";
  relayed.time_limit = 60s;
  std::optional<std::expected<tarn_core::process::Output, tarn_core::process::Error>> answered;
  if (running) answered = tarn_core::process::run(relayed);
  test_support::write_file(release, "");
  turn.join();
  hub->stop();
  ASSERT_TRUE(running) << "the turn never asked its model";
  ASSERT_TRUE(*answered) << answered->error().message;
  ASSERT_TRUE(outcome && *outcome) << (outcome ? outcome->error() : "no outcome");

  std::map<int, json::Value> results;
  const std::string out = (*answered)->stdout_bytes;
  for (const json::Value& line : testing::json_lines(out)) {
    const json::Object& message = *line.as_object();
    if (const json::Value* id = message.find("id"); id && message.find("result")) {
      results.emplace(static_cast<int>(id->as_i64().value_or(-1)), *message.find("result"));
    }
  }
  ASSERT_TRUE(results.contains(2) && results.contains(3)) << out << (*answered)->stderr_bytes;
  // A tool the rules leave out runs.
  EXPECT_NE(json::write(results[2]).find("\"isError\":false"), std::string::npos) << json::write(results[2]);
  EXPECT_EQ(json::write(results[3]),
            json::write(json::Object{
                {"content", json::Array{json::Object{{"type", "text"}, {"text", approvals::kNotLetThrough}}}},
                {"isError", true}}));
}

}  // namespace
}  // namespace tarn::bots::claude
