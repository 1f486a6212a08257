// A bot turn through ClaudeCli until its first text delta, next to its floor:
// the same claude -p run started directly, with the same arguments and the
// same fake model server, until the first text_delta line of its output. The
// turn runs under the host view that hides Tarn's folders, as on the desktop.
// BM_ClaudeCliFirstDelta reports both medians and their difference as counters.
// Needs the pinned Claude Code of tests/real_agents (npm install there).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_folder.hpp"
#include "bots/engines/claude/claude_args.hpp"
#include "bots/engines/claude/claude_cli.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = tarn_core::process;
using Clock = std::chrono::steady_clock;

const fs::path kSource = TARN_SOURCE_DIR;
const fs::path kClaude = kSource / "tests/real_agents/node_modules/@anthropic-ai/claude-code-linux-x64/claude";

// The fake model server and a home of its own, for the life of the program.
struct Setup {
  fs::path folder;
  fs::path bots;
  fs::path bin;
  process::Child server;

  Setup() {
    if (!fs::exists(kClaude)) std::abort();
    folder = tarn_bench::bench_folder();
    bots = folder / "bots";
    bin = folder / "bin";
    fs::create_directories(folder / "home/.claude");
    fs::create_directories(bin);
    fs::create_symlink(kClaude, bin / "claude");
    process::Command command;
    command.program = "python3";
    command.args = {(kSource / "tests/fakes/fake_model_server.py").string(), "--reply", "Olá, tudo bem por aí?"};
    auto started = process::spawn(command, {.out = process::Stdio::Pipe, .err = process::Stdio::Null});
    if (!started) std::abort();
    server = std::move(*started);
    const int out = server.take_stdout();
    std::string port;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') port += c;
    ::close(out);
    const std::string path = bin.string() + ":" + std::getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    setenv("HOME", (folder / "home").c_str(), 1);
    setenv("CLAUDE_CONFIG_DIR", (folder / "home/.claude").c_str(), 1);
    setenv("ANTHROPIC_BASE_URL", ("http://127.0.0.1:" + port).c_str(), 1);
    setenv("ANTHROPIC_API_KEY", "x", 1);
    setenv("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1", 1);
  }
  ~Setup() {
    server.kill(SIGTERM);
    (void)server.wait();
  }
};

Setup& setup() {
  // Ended at exit, after every run: the server must outlive them all.
  static Setup* made = new Setup;
  static const bool ended_at_exit = (std::atexit([] { delete made; }), true);
  (void)ended_at_exit;
  return *made;
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Time until the first delta of a turn through the engine.
class FirstDelta final : public tarn::bots::DeltaSink {
 public:
  explicit FirstDelta(Clock::time_point start) : start_(start) {}
  void delta(std::string_view) override {
    if (!ms) ms = milliseconds_since(start_);
  }
  std::optional<double> ms;

 private:
  Clock::time_point start_;
};

double engine_first_delta(tarn::bots::claude::ClaudeCli& engine) {
  const auto start = Clock::now();
  FirstDelta sink(start);
  auto outcome = engine.run_turn("bot:lia:t-1", "oi", sink);
  if (!outcome || !outcome->ok || !sink.ms) std::abort();
  return *sink.ms;
}

// The same program and arguments, read directly until the first text delta.
double direct_first_delta(const std::vector<std::string>& args, const fs::path& cwd) {
  process::Command command;
  command.program = "claude";
  command.args = args;
  command.cwd = cwd;
  const auto start = Clock::now();
  auto child = process::spawn(command, {.out = process::Stdio::Pipe, .err = process::Stdio::Null});
  if (!child) std::abort();
  const int out = child->take_stdout();
  std::string seen;
  std::optional<double> ms;
  char buffer[65536];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(got));
    if (!ms && seen.find("\"text_delta\"") != std::string::npos) ms = milliseconds_since(start);
  }
  ::close(out);
  (void)child->wait();
  if (!ms) std::abort();
  return *ms;
}

void BM_ClaudeCliFirstDelta(benchmark::State& state) {
  Setup& s = setup();
  // As on the desktop: the turn runs out of sight of Tarn's own folder.
  fs::create_directories(s.folder / "tarn-home");
  tarn::bots::claude::ClaudeCli engine(tarn::bots::claude::ClaudeCliOptions{
      .home = s.folder / "home", .bots_root = s.bots, .private_folders = {s.folder / "tarn-home"}});
  if (!tarn::bots::ensure_bot_folder(s.bots, "lia")) std::abort();
  engine_first_delta(engine);  // makes the bot's run folder
  const fs::path bot = s.bots / "lia";
  const fs::path run = bot / ".run/t-1";
  const tarn::bots::claude::TurnArgsInput input{
      "oi", tarn::bots::claude::PromptInput::Argument,
      {run / "claude-settings.json", run / "mcp.json", run / "system-prompt.txt"}, std::nullopt, false};
  const auto args = tarn::bots::claude::claude_turn_args(tarn::bots::claude::ClaudeRunConfig{}, input);
  // Floor and engine runs take turns, so a load that comes and goes on the
  // machine weighs on both alike; the medians are compared.
  std::vector<double> floor_ms;
  std::vector<double> engine_ms;
  for (auto _ : state) {
    floor_ms.push_back(direct_first_delta(args, bot));
    engine_ms.push_back(engine_first_delta(engine));
  }
  const auto median = [](std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
  };
  state.counters["first_delta_ms"] = median(engine_ms);
  state.counters["floor_ms"] = median(floor_ms);
  state.counters["over_floor_ms"] = median(engine_ms) - median(floor_ms);
}
BENCHMARK(BM_ClaudeCliFirstDelta)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
