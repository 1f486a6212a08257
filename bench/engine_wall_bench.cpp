// The cost of the wall between a bot's engine and its commands, each through
// ClaudeCli's real turn (the host view, the gate's hook through the engine's
// shell prefix, the nested view of the command, the MCP relay) next to a bare
// `claude -p` with the same arguments, the same PreToolUse hook talking to the
// same hub and gate, and the same tool call, against the same fake model
// server, whose marks time each request and each answer's end.
// BM_GrantedBashCall: from the end of the model's answer that asks for one
// granted Bash command to the next request, which carries its result.
// BM_McpCallAnswer: from the end of the model's last answer, in a turn that
// called one tool of a bot's MCP server, to the answer: run_turn returning
// for the turn, the `result` line for the bare run (and its exit).
// Both report medians and their differences as counters. Needs the pinned
// Claude Code of tests/real_agents (npm install there), bwrap and python3.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench_folder.hpp"
#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/engines/claude/claude_args.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/engines/claude/claude_run_folder.hpp"
#include "bots/engines/claude/claude_turn_gate.hpp"
#include "bots/mcp/mcp_relay.hpp"
#include "bots/model/bot_settings.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"
#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace process = tarn_core::process;
namespace claude = tarn::bots::claude;
using Wall = std::chrono::system_clock;

const fs::path kSource = TARN_SOURCE_DIR;
const fs::path kTarnIde = fs::path(TARN_BINARY_DIR) / "apps/tarn-ide/tarn-ide";
const fs::path kClaude = kSource / "tests/real_agents/node_modules/@anthropic-ai/claude-code-linux-x64/claude";
const fs::path kFakeMcp = kSource / "tests/fakes/fake_mcp_server.py";
constexpr std::string_view kSession = "bot:lia:t-1";
// The bare runs' own session, so the turn's registrations never answer for them.
constexpr std::string_view kBareSession = "bot:lia:t-2";

[[noreturn]] void fail(std::string_view why) {
  std::fprintf(stderr, "engine_wall_bench: %.*s\n", static_cast<int>(why.size()), why.data());
  std::abort();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out) fail("could not write " + path.string());
}

double wall_ms() { return std::chrono::duration<double, std::milli>(Wall::now().time_since_epoch()).count(); }

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// One answer of the fake model: when its request came and when it ended.
struct Mark {
  double asked = 0;
  double at = 0;
};

// The machine as the desktop has it, one per program: Tarn's folders (out of
// the turn's sight), the account's home, the pinned engine on PATH, the hub
// with the gate and the relay, and the engine attached to all of them.
struct Desktop {
  fs::path folder = tarn_bench::bench_folder();
  fs::path tarn_home = folder / "tarn-home";
  fs::path tarn_data = folder / "tarn-data";
  fs::path bots = tarn_home / "bots";
  fs::path home = folder / "home";
  fs::path scratch = folder / "scratch";
  std::shared_ptr<tarn_core::agents::HookHub> hub;
  std::shared_ptr<tarn::bots::approvals::McpGate> gate;
  std::shared_ptr<tarn::bots::mcp::McpRelay> relay;
  std::unique_ptr<claude::ClaudeCli> engine;

  Desktop() {
    if (!fs::exists(kClaude)) fail("run npm install in tests/real_agents");
    if (!fs::exists(kTarnIde)) fail("build tarn-ide first");
    for (const fs::path& made : {tarn_home, tarn_data, home / ".claude", scratch, folder / "bin"}) {
      fs::create_directories(made);
    }
    fs::create_symlink(kClaude, folder / "bin/claude");
    const std::string path = (folder / "bin").string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("CLAUDE_CONFIG_DIR", (home / ".claude").c_str(), 1);
    setenv("ANTHROPIC_API_KEY", "x", 1);
    setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    hub = tarn_core::agents::HookHub::start(tarn_home);
    gate = tarn::bots::approvals::McpGate::create();
    relay = tarn::bots::mcp::McpRelay::create();
    hub->set_gate_handler(gate);
    hub->set_mcp_relay_handler(relay);
    engine = std::make_unique<claude::ClaudeCli>(claude::ClaudeCliOptions{
        .home = home, .bots_root = bots, .private_folders = {tarn_home, tarn_data}, .isolation = {.sealer = kTarnIde}});
    engine->attach_app({hub, kTarnIde, {}});
    // No rule names the bot's server: its calls are free, as once the person allowed them all.
    write_text(tarn_home / "mcp-approvals.json", "{}");
    engine->attach_approvals(
        {gate, std::make_shared<tarn::bots::approvals::ApprovalRules>(tarn_home / "mcp-approvals.json")});
    engine->attach_mcp_relay(relay);
    if (!tarn::bots::ensure_bot_folder(bots, "lia")) fail("could not make the bot");
  }
};

Desktop& desktop() {
  static Desktop* made = new Desktop;
  return *made;
}

// The fake model server playing `script`, marking each answer; its reply
// quotes member "said" of the tool's result, so it shows the call ran.
class Model {
 public:
  explicit Model(const json::Array& script) {
    const Desktop& d = desktop();
    marks_ = d.scratch / "marks.jsonl";
    write_text(d.scratch / "script.json", json::write(script));
    process::Command command{.program = "python3",
                             .args = {(kSource / "tests/fakes/fake_model_server.py").string(), "--script",
                                      (d.scratch / "script.json").string(), "--marks", marks_.string(), "--reply",
                                      "{{result:said}}"}};
    auto started = process::spawn(command, {.out = process::Stdio::Pipe, .err = process::Stdio::Null});
    if (!started) fail("could not start the fake model server");
    server_ = std::move(*started);
    const int out = server_.take_stdout();
    std::string port;
    for (char c = 0; ::read(out, &c, 1) == 1 && c != '\n';) port += c;
    ::close(out);
    setenv("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + port).c_str(), 1);
  }
  ~Model() {
    server_.kill(SIGTERM);
    (void)server_.wait();
  }
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  /// Forgets the marks of earlier runs.
  void clear() const {
    std::error_code ec;
    fs::remove(marks_, ec);
  }
  /// The answers of the run since `clear`, in order.
  std::vector<Mark> marks() const {
    std::vector<Mark> marks;
    std::istringstream lines(read_text(marks_));
    for (std::string line; std::getline(lines, line);) {
      auto value = json::parse(line);
      const auto* object = value ? value->as_object() : nullptr;
      if (!object) continue;
      marks.push_back({object->find("asked")->as_double().value_or(0), object->find("at")->as_double().value_or(0)});
    }
    if (marks.size() != 2) fail("the model answered " + std::to_string(marks.size()) + " times, not twice");
    return marks;
  }

 private:
  fs::path marks_;
  process::Child server_;
};

// Nothing of the turn's text is timed here.
class QuietSink final : public tarn::bots::DeltaSink {
 public:
  void delta(std::string_view) override {}
};

class IgnoredEvents final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override { return true; }
};

// A turn through the engine whose tool said `said`: the wall time its answer came back.
double engine_turn(std::string_view said) {
  QuietSink sink;
  auto outcome = desktop().engine->run_turn(kSession, "oi", sink);
  const double answered = wall_ms();
  if (!outcome) fail("the turn failed: " + outcome.error());
  if (!outcome->ok || outcome->text != said) fail("the turn answered " + outcome->text);
  return answered;
}

// What a bare run reports: when its `result` line came and when it exited.
struct BareRun {
  double result = 0;
  double exited = 0;
};

// A bare `claude -p` with the turn's arguments and hook, its files in a
// folder of its own, registered with the hub and the gate as a turn is, so
// its hook gets the same answer the turn's does; `mcp` is its MCP
// configuration (the server itself, where the turn names the relay).
class BareEngine {
 public:
  explicit BareEngine(const json::Value& mcp) {
    Desktop& d = desktop();
    const fs::path bot = d.bots / "lia";
    const fs::path run = bot / ".run/t-1";
    const fs::path own = d.folder / "bare";
    fs::create_directories(own / "work");
    files_ = {own / "claude-settings.json", own / "mcp.json", own / "system-prompt.txt", own / "work"};
    // The hook and prompt the turn ran with.
    fs::copy_file(run / "claude-settings.json", files_.settings, fs::copy_options::overwrite_existing);
    fs::copy_file(run / "system-prompt.txt", files_.system_prompt, fs::copy_options::overwrite_existing);
    write_text(files_.mcp, json::write(mcp));
    sink_ = std::make_shared<IgnoredEvents>();
    d.hub->register_turn(std::string(kBareSession), sink_);
    auto settings = tarn::bots::read_bot_json(bot);
    if (!settings) fail("could not read the bot");
    auto config = d.engine->prepare_run_config(kBareSession, bot, *settings, false);
    if (!config) fail("could not configure the bare run: " + config.error().display());
    gate_ = d.gate->register_turn(std::string(kBareSession),
                                  claude::turn_checks(*config, "lia", [](const std::string&, const json::Value&) {
                                    return std::optional<std::set<std::string>>();
                                  }),
                                  claude::command_check(*config), claude::tool_call_of(*config));
    command_.program = "claude";
    command_.cwd = files_.work;
    command_.env.set = config->hub_env;
    command_.args = claude::claude_turn_args(*config, {"oi", claude::PromptInput::Argument, files_, {}, false});
  }
  ~BareEngine() { desktop().hub->forget_session(std::string(kBareSession), *sink_); }
  BareEngine(const BareEngine&) = delete;
  BareEngine& operator=(const BareEngine&) = delete;

  /// A run whose tool said `said`.
  BareRun run(std::string_view said) const {
    auto child = process::spawn(command_, {.out = process::Stdio::Pipe, .err = process::Stdio::Null});
    if (!child) fail("could not start claude");
    const int out = child->take_stdout();
    BareRun times;
    std::string seen;
    char buffer[65536];
    for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) {
      seen.append(buffer, static_cast<std::size_t>(got));
      if (times.result == 0 && seen.find("\"type\":\"result\"") != std::string::npos) times.result = wall_ms();
    }
    ::close(out);
    (void)child->wait();
    times.exited = wall_ms();
    if (times.result == 0 || seen.find("\"result\":\"" + std::string(said) + "\"") == std::string::npos) {
      fail("the bare run did not answer: " + seen);
    }
    return times;
  }

 private:
  claude::RunFiles files_;
  process::Command command_;
  std::shared_ptr<IgnoredEvents> sink_;
  std::unique_ptr<tarn::bots::approvals::McpGate::Registration> gate_;
};

void grant_commands(const std::vector<std::string>& commands) {
  auto changed = tarn::bots::change_bot_settings(
      desktop().bots, "lia", [&](tarn::bots::BotSettings& s) -> std::expected<void, std::string> {
        s.approval_mode = tarn::bots::ApprovalMode::Autonomous;
        s.commands = commands;
        return {};
      });
  if (!changed) fail("could not change the bot's settings");
}

// The gap the model waits between asking for the command and getting its result.
double call_gap(const Model& model) {
  const auto marks = model.marks();
  return marks[1].asked - marks[0].at;
}

void BM_GrantedBashCall(benchmark::State& state) {
  Desktop& d = desktop();
  // A read of a file in the account's home, which both see.
  write_text(d.home / "said.json", R"({"said":"ran"})");
  const std::string command = "cat " + (d.home / "said.json").string();
  grant_commands({command});
  write_text(d.bots / "lia/mcp.json", R"({"mcpServers":{}})");
  const Model model(json::Array{json::Object{{"command", command}}});
  engine_turn("ran");  // makes the run folder the bare run copies
  const BareEngine bare(json::Object{{"mcpServers", json::Object{}}});
  model.clear();
  bare.run("ran");
  // Bare and engine runs take turns, so a load that comes and goes on the
  // machine weighs on both alike; the medians are compared.
  std::vector<double> bare_ms;
  std::vector<double> engine_ms;
  for (auto _ : state) {
    model.clear();
    bare.run("ran");
    bare_ms.push_back(call_gap(model));
    model.clear();
    engine_turn("ran");
    engine_ms.push_back(call_gap(model));
  }
  state.counters["engine_gap_ms"] = median(engine_ms);
  state.counters["bare_gap_ms"] = median(bare_ms);
  state.counters["over_bare_ms"] = median(engine_ms) - median(bare_ms);
}
BENCHMARK(BM_GrantedBashCall)->Unit(benchmark::kMillisecond)->Iterations(15);

// The standard-stream fake MCP server, as the bot's mcp.json names it.
json::Value echo_server() {
  return json::Object{{"command", "python3"}, {"args", json::Array{kFakeMcp.string(), "stdio"}}};
}

// The end of the model's last answer of the run since `clear`.
double model_end(const Model& model) { return model.marks().back().at; }

void BM_McpCallAnswer(benchmark::State& state) {
  Desktop& d = desktop();
  grant_commands({});
  write_text(d.bots / "lia/mcp.json", json::write(json::Object{{"mcpServers", json::Object{{"echoer", echo_server()}}}}));
  // The echo tool answers its text: the reply quotes it.
  const Model model(json::Array{
      json::Object{{"tool", "mcp__echoer__echo"}, {"input", json::Object{{"text", R"({"said":"hello"})"}}}}});
  engine_turn("hello");
  const BareEngine bare(json::Object{{"mcpServers", json::Object{{"echoer", echo_server()}}}});
  model.clear();
  bare.run("hello");
  std::vector<double> bare_result_ms;
  std::vector<double> bare_exit_ms;
  std::vector<double> engine_ms;
  for (auto _ : state) {
    model.clear();
    const BareRun times = bare.run("hello");
    const double bare_end = model_end(model);
    bare_result_ms.push_back(times.result - bare_end);
    bare_exit_ms.push_back(times.exited - bare_end);
    model.clear();
    const double answered = engine_turn("hello");
    engine_ms.push_back(answered - model_end(model));
  }
  state.counters["engine_answer_ms"] = median(engine_ms);
  state.counters["bare_result_ms"] = median(bare_result_ms);
  state.counters["bare_exit_ms"] = median(bare_exit_ms);
  state.counters["over_bare_ms"] = median(engine_ms) - median(bare_result_ms);
}
BENCHMARK(BM_McpCallAnswer)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
