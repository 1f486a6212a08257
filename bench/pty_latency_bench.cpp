// Keystroke latency: `write` of one character to the echoed `output` that
// comes back to the client, p50 and p99 (the 4 ms batching is the floor).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "pty_bench_support.hpp"

namespace {

using namespace pty_bench;
using Clock = std::chrono::steady_clock;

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
  auto wait_for = [&](auto predicate) {
    while (true) {
      auto got = pty_daemon::client::read_reply(*connection, 5s);
      auto* message = std::get_if<pty_daemon::Message>(&got);
      if (message == nullptr || predicate(*message)) return;
    }
  };
  wait_for([](const pty_daemon::Message& m) { return std::holds_alternative<pty_daemon::message::Snapshot>(m); });
  for (auto _ : state) {
    const auto start = Clock::now();
    (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Write{"keys", "k"});
    wait_for([](const pty_daemon::Message& m) {
      const auto* output = std::get_if<pty_daemon::message::Output>(&m);
      return output != nullptr && output->data.find('k') != std::string::npos;
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    samples.push_back(ms);
    state.SetIterationTime(ms / 1000);
  }
  std::sort(samples.begin(), samples.end());
  state.counters["p50_ms"] = samples[samples.size() / 2];
  state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Kill{"keys"});
}

BENCHMARK(BM_KeystrokeEcho)->UseManualTime()->Iterations(500)->Unit(benchmark::kMillisecond);

}  // namespace
