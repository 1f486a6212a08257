// Keystroke latency: one character written to `cat` on a terminal until its
// echo comes back, p50 and p99, through the daemon's client and through
// tmux's client in the same run (tmux is skipped when it is not installed).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "pty_bench_support.hpp"

namespace {

using namespace pty_bench;
using Clock = std::chrono::steady_clock;

// Takes its own copy of the samples and sorts it. With 500 samples p50 is the one at index 250 and
// p99 the one at index 495. After a run without samples no counters are set.
void report(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

void BM_KeystrokeEcho(benchmark::State& state) {
  BenchDaemon daemon;
  auto connection = pty_daemon::client::connect_and_start(daemon.folder());
  if (!connection) {
    state.SkipWithError("no daemon");
    return;
  }
  // cat with the terminal's echo on: every key comes back once from the line discipline.
  (void)pty_daemon::client::send_request(*connection, command("keys", "cat", {}));
  (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Attach{"keys"});
  std::vector<double> samples;
  // Drops messages until one satisfies the predicate. It also returns when read_reply yields
  // something other than a message, as on a wait that runs out.
  auto wait_for = [&](auto predicate) {
    while (true) {
      auto got = pty_daemon::client::read_reply(*connection, 5s);
      auto* message = std::get_if<pty_daemon::Message>(&got);
      if (message == nullptr || predicate(*message)) return;
    }
  };
  // The snapshot that answers the attach is read before the loop, so it is not left in the queue
  // for the first timed key.
  wait_for([](const pty_daemon::Message& m) { return std::holds_alternative<pty_daemon::message::Snapshot>(m); });
  for (auto _ : state) {
    const auto start = Clock::now();
    (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Write{"keys", "k"});
    // Only an Output message holding the key ends the wait. No newline is ever sent, so cat itself
    // prints nothing and the `k` can only be the terminal's echo.
    wait_for([](const pty_daemon::Message& m) {
      const auto* output = std::get_if<pty_daemon::message::Output>(&m);
      return output != nullptr && output->data.find('k') != std::string::npos;
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    // SetIterationTime takes seconds, the samples are milliseconds.
    state.SetIterationTime(ms / 1000);
  }
  report(state, std::move(samples));
  (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Kill{"keys"});
}

// Runs one tmux command through the shell and returns its status, 0 for success. Each argument is
// put in single quotes, so an argument must not contain one itself.
int run_tmux(const std::vector<std::string>& args) {
  std::string line = "tmux";
  for (const auto& arg : args) line += " '" + arg + "'";
  return std::system((line + " >/dev/null 2>&1").c_str());
}

// Reads what the terminal gives until `k` shows or the wait runs out.
bool read_until_key(int master, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  char block[4096];
  while (Clock::now() < deadline) {
    pollfd entry{master, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The timeout is kept at 1 ms or more: in the last millisecond `left` rounds down to 0, which
    // would make poll spin, and a negative value would make it wait without end.
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) continue;
    const ssize_t got = ::read(master, block, sizeof block);
    if (got <= 0) return false;
    if (std::string_view(block, static_cast<size_t>(got)).find('k') != std::string_view::npos) return true;
  }
  return false;
}

// Reads and throws away output until the terminal has been silent for `quiet`, or until reading
// fails.
void drain(int master, std::chrono::milliseconds quiet) {
  char block[4096];
  pollfd entry{master, POLLIN, 0};
  while (::poll(&entry, 1, static_cast<int>(quiet.count())) > 0 && ::read(master, block, sizeof block) > 0) {
  }
}

// The same keystroke through tmux's client: a terminal of ours runs
// `tmux attach`, the tmux server runs cat.
void BM_KeystrokeEchoTmux(benchmark::State& state) {
  // A socket of its own and an empty configuration keep the user's tmux server and settings out of
  // the measurement.
  const std::string socket = (scratch_dir() / "tmux.sock").string();
  if (run_tmux({"-S", socket, "-f", "/dev/null", "new-session", "-d", "-s", "bench", "-x", "200", "-y", "50",
                "cat"}) != 0) {
    state.SkipWithError("tmux is not available");
    return;
  }
  // Without the status line its text and redraws do not reach the terminal, where a `k` in them
  // would pass for the echo.
  run_tmux({"-S", socket, "set", "-g", "status", "off"});
  winsize size{};
  size.ws_row = 50;
  size.ws_col = 200;
  int master = -1;
  const pid_t client = ::forkpty(&master, nullptr, nullptr, &size);
  if (client == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::execlp("tmux", "tmux", "-S", socket.c_str(), "attach", "-t", "bench", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Takes in the first drawing of the screen, which would otherwise be read as part of the first
  // sample.
  drain(master, 500ms);
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = Clock::now();
    (void)!::write(master, "k", 1);
    if (!read_until_key(master, 5s)) {
      state.SkipWithError("tmux did not echo");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
    // Clears what tmux still draws after the echo, so that it cannot answer for the next key. It
    // runs after the time is taken and is not counted.
    drain(master, 1ms);
  }
  report(state, std::move(samples));
  run_tmux({"-S", socket, "kill-server"});
  ::kill(client, SIGHUP);
  ::waitpid(client, nullptr, 0);
  ::close(master);
}

// 500 keys without a newline stay well below the roughly 4096 characters that Linux holds of one
// unfinished line.
BENCHMARK(BM_KeystrokeEcho)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeEchoTmux)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace
