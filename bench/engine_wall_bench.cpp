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
// Both report medians and their differences as counters.
// BM_TurnsBesideThePersonsOwnClaude: forty turns of fifteen commands each
// while the person's own `claude -p` loops in the same account: how many failed.
// BM_WallParts: where a call's cost goes, each part timed on its own as the
// engine meets it, in a host view like a turn's (its door, its shell prefix)
// and outside it: a start of tarn-ide, the gate's hook through the prefix and
// the door against the same hook over the hub's socket, and a command through
// the prefix, which makes its nested view, against the command alone.
// Needs the pinned Claude Code of tests/real_agents (npm install there),
// bwrap and python3.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include <thread>
#include <utility>
#include <vector>

#include "bench_folder.hpp"
#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/engines/claude/claude_args.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/engines/claude/claude_run_folder.hpp"
#include "bots/engines/claude/claude_turn_gate.hpp"
#include "bots/isolation/engine_shell.hpp"
#include "bots/isolation/home_layer.hpp"
#include "bots/isolation/host_view.hpp"
#include "bots/mcp/mcp_relay.hpp"
#include "bots/model/bot_settings.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/agents/hook_relay.hpp"
#include "core/agents/hub_address.hpp"
#include "core/agents/hub_client.hpp"
#include "core/agents/hub_door.hpp"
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
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("ANTHROPIC_API_KEY", "x", 1);
    setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
    hub = tarn_core::agents::HookHub::start(tarn_home);
    gate = tarn::bots::approvals::McpGate::create();
    relay = tarn::bots::mcp::McpRelay::create();
    hub->set_gate_handler(gate);
    hub->set_mcp_relay_handler(relay);
    engine = std::make_unique<claude::ClaudeCli>(claude::ClaudeCliOptions{
        .home = home, .bots_root = bots, .private_folders = {tarn_home, tarn_data},
        .isolation = {.sealer = tarn::bots::isolation::view_program(kTarnIde)}});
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
BENCHMARK(BM_GrantedBashCall)->Unit(benchmark::kMillisecond)->Iterations(30);

// Turns of fifteen granted commands each while the person's own `claude -p`
// loops in the same account, writing its configuration all the while: no
// turn and no command of one fails on the account changing under it.
// Counters: the turns, those that failed, and the person's runs meanwhile.
void BM_TurnsBesideThePersonsOwnClaude(benchmark::State& state) {
  Desktop& d = desktop();
  write_text(d.home / "said.json", R"({"said":"ran"})");
  const std::string command = "cat " + (d.home / "said.json").string();
  grant_commands({command});
  write_text(d.bots / "lia/mcp.json", R"({"mcpServers":{}})");
  json::Array script;
  for (int i = 0; i < 15; ++i) script.emplace_back(json::Object{{"command", command}});
  const Model model(std::move(script));
  // The person's model answers their own runs.
  process::Command own_model{.program = "python3",
                             .args = {(kSource / "tests/fakes/fake_model_server.py").string(), "--reply", "ok"}};
  auto served = process::spawn(own_model, {.out = process::Stdio::Pipe, .err = process::Stdio::Null});
  if (!served) fail("could not start the person's fake model server");
  const int out = served->take_stdout();
  std::string port;
  for (char c = 0; ::read(out, &c, 1) == 1 && c != '\n';) port += c;
  ::close(out);
  std::atomic<bool> stop{false};
  std::atomic<int> person_runs{0};
  std::thread person([&] {
    process::Command run{.program = "claude", .args = {"-p", "oi", "--output-format", "text"}};
    run.cwd = d.home;
    run.env.set = {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:" + port}};
    run.time_limit = std::chrono::seconds(60);
    while (!stop.load()) {
      if (auto ran = process::run(run); ran && ran->success()) ++person_runs;
    }
  });
  int turns = 0;
  int failed = 0;
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i, ++turns) {
      QuietSink sink;
      auto outcome = d.engine->run_turn(kSession, "oi", sink);
      if (!outcome || !outcome->ok || outcome->text != "ran") {
        ++failed;
        std::fprintf(stderr, "turn %d: %s\n", turns, outcome ? outcome->text.c_str() : outcome.error().c_str());
      }
    }
  }
  stop.store(true);
  person.join();
  served->kill(SIGTERM);
  (void)served->wait();
  state.counters["turns"] = turns;
  state.counters["failed_turns"] = failed;
  state.counters["person_runs"] = person_runs.load();
}
BENCHMARK(BM_TurnsBesideThePersonsOwnClaude)->Unit(benchmark::kMillisecond)->Iterations(1);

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

// Runs each variant (its argv, its standard input, and a text its output
// must hold) in turn, round after round, and prints the median
// milliseconds of each as one JSON object.
constexpr std::string_view kTimer = R"(
import json, statistics, subprocess, sys, time
variants, rounds = json.load(open(sys.argv[1])), int(sys.argv[2])
times = {name: [] for name in variants}
for _ in range(rounds):
    for name, v in variants.items():
        start = time.perf_counter()
        done = subprocess.run(v["argv"], input=v.get("stdin", "").encode(), capture_output=True)
        times[name].append((time.perf_counter() - start) * 1000)
        if v.get("holds", "") not in done.stdout.decode():
            sys.exit("%s gave %r %r" % (name, done.stdout, done.stderr))
print(json.dumps({name: statistics.median(t) for name, t in times.items()}))
)";

// The medians `kTimer` prints for `variants`, run by `lead` (a host view's line, or nothing).
json::Object time_variants(const std::vector<std::string>& lead, const json::Object& variants,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  const Desktop& d = desktop();
  // In the account's home, which the view shows.
  write_text(d.home / "timer.py", kTimer);
  write_text(d.home / "variants.json", json::write(variants));
  process::Command command{.program = lead.empty() ? "python3" : lead.front()};
  if (!lead.empty()) command.args.assign(lead.begin() + 1, lead.end());
  if (!lead.empty()) command.args.emplace_back("/usr/bin/python3");
  command.args.insert(command.args.end(), {(d.home / "timer.py").string(), (d.home / "variants.json").string(), "50"});
  command.cwd = d.home;
  command.env.set = env;
  auto ran = process::run(command);
  if (!ran || !ran->success()) fail("the timer failed: " + (ran ? ran->stderr_bytes : ran.error().message));
  auto medians = json::parse(ran->stdout_bytes);
  if (!medians || !medians->as_object()) fail("the timer printed " + ran->stdout_bytes);
  return *medians->as_object();
}

double part(const json::Object& medians, std::string_view name) {
  const auto* found = medians.find(name);
  if (!found || !found->as_double()) fail("no time for " + std::string(name));
  return *found->as_double();
}

json::Object variant(std::vector<std::string> argv, std::string stdin_text = {}, std::string holds = {}) {
  json::Array args;
  for (std::string& arg : argv) args.emplace_back(std::move(arg));
  return json::Object{{"argv", std::move(args)}, {"stdin", std::move(stdin_text)}, {"holds", std::move(holds)}};
}

void BM_WallParts(benchmark::State& state) {
  Desktop& d = desktop();
  namespace isolation = tarn::bots::isolation;
  namespace address = tarn_core::agents::hub_address;
  const std::string session = "bot:lia:t-3";
  const std::string command = "cat " + (d.home / "said.json").string();
  write_text(d.home / "said.json", R"({"said":"ran"})");
  // A turn's hub session, gate checks, run folder with its prefix, and door.
  auto sink = std::make_shared<IgnoredEvents>();
  d.hub->register_turn(session, sink);
  claude::ClaudeRunConfig config;
  config.command_patterns = {command};
  config.tool_program = kTarnIde;
  auto gate = d.gate->register_turn(session, {}, claude::command_check(config), claude::tool_call_of(config));
  const fs::path run = d.tarn_home / "parts-run";
  fs::create_directories(run);
  fs::create_directories(d.folder / "parts-work");
  auto shell = isolation::place_engine_shell(run, kTarnIde, "/usr/bin/bwrap");
  if (!shell) fail(shell.error());
  std::vector<std::pair<std::string, std::string>> hub_env = d.hub->agent_env(session);
  std::string socket;
  for (const auto& [name, value] : hub_env) {
    if (name == address::kSocketVar) socket = value;
  }
  auto door = tarn_core::agents::HubDoor::open(run / "door", socket);
  if (!door) fail(door.error());
  std::vector<std::pair<std::string, std::string>> view_env = hub_env;
  view_env.emplace_back(address::kDoorVar, (*door)->folder().string());
  auto view = isolation::host_view_args({.hidden = {d.tarn_home, d.tarn_data},
                                         .shown = {run},
                                         .writable = {d.folder / "parts-work", (*door)->folder()},
                                         .layer = isolation::home_layer::layer_of(d.bots / "lia"),
                                         .commands_home = isolation::commands_home(run),
                                         .folder = d.folder / "parts-work",
                                         .nestable = true},
                                        {.sealer = isolation::view_program(kTarnIde)});
  if (!view) fail(view.error().text);

  const std::string payload = json::write(json::Object{
      {"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", json::Object{{"command", command}}}});
  const std::string gate_line = tarn_core::agents::hook_relay::gate_hook_command(kTarnIde.string());
  const std::string allowed = "\"permissionDecision\":\"allow\"";
  const json::Object inside{
      {"true", variant({"/bin/true"})},
      {"tarn_ide", variant({shell->string()})},
      {"command", variant({"/bin/bash", "-c", command}, {}, "ran")},
      {"shell_command", variant({shell->string(), command}, {}, "ran")},
      {"gate_by_door", variant({kTarnIde.string(), "--agent-gate", "claude"}, payload, allowed)},
      {"shell_gate_by_door", variant({shell->string(), gate_line}, payload, allowed)},
  };
  const json::Object outside{
      {"true", variant({"/bin/true"})},
      {"tarn_ide", variant({shell->string()})},
      {"command", variant({"/bin/bash", "-c", command}, {}, "ran")},
      {"gate_by_socket", variant({kTarnIde.string(), "--agent-gate", "claude"}, payload, allowed)},
  };
  // One exchange with the hub in this process, through the door and over the
  // socket: the gate's answer to a request it refuses at once.
  const std::string request = tarn_core::agents::hub_client::build_request(
      "/agent-gate", "X-Tarn-Token: not-the-token", "Content-Type: application/json", payload);
  const tarn_core::agents::hub_client::Exchange how{.write_limit = std::chrono::seconds(5),
                                                    .read_limit = std::chrono::seconds(5)};
  const auto round_trip = [&](bool by_door) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = by_door ? tarn_core::agents::door_exchange((*door)->folder(), request, how)
                          : tarn_core::agents::hub_client::exchange(socket, request, how);
    if (!answer || !answer->starts_with("HTTP/1.1 ")) fail("the hub did not answer");
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> door_ms;
  std::vector<double> socket_ms;
  json::Object in_view;
  json::Object out_of_view;
  for (auto _ : state) {
    in_view = time_variants(*view, inside, view_env);
    out_of_view = time_variants({}, outside, hub_env);
    for (int i = 0; i < 50; ++i) {
      door_ms.push_back(round_trip(true));
      socket_ms.push_back(round_trip(false));
    }
  }
  d.hub->forget_session(session, *sink);
  state.counters["door_round_trip_ms"] = median(door_ms);
  state.counters["socket_round_trip_ms"] = median(socket_ms);
  // What a start of tarn-ide costs over the smallest program, here and in the view.
  state.counters["start_tarn_ide_ms"] = part(out_of_view, "tarn_ide") - part(out_of_view, "true");
  state.counters["view_start_tarn_ide_ms"] = part(in_view, "tarn_ide") - part(in_view, "true");
  // The hook: through the door, and through the prefix too, against the socket.
  state.counters["bare_gate_ms"] = part(out_of_view, "gate_by_socket");
  state.counters["door_over_socket_ms"] = part(in_view, "gate_by_door") - part(out_of_view, "gate_by_socket");
  state.counters["prefix_on_gate_ms"] = part(in_view, "shell_gate_by_door") - part(in_view, "gate_by_door");
  // The command: in its nested view, and through the prefix too, against the command alone.
  state.counters["bare_command_ms"] = part(out_of_view, "command");
  state.counters["view_on_command_ms"] = part(in_view, "command") - part(out_of_view, "command");
  // The nested view is made where only the engine's view can make it: by the prefix.
  state.counters["prefix_and_nested_view_ms"] = part(in_view, "shell_command") - part(in_view, "command");
  state.counters["wall_on_call_ms"] = part(in_view, "shell_gate_by_door") + part(in_view, "shell_command") -
                                      part(out_of_view, "gate_by_socket") - part(out_of_view, "command");
}
BENCHMARK(BM_WallParts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
