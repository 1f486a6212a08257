// Attaching to a session whose scrollback is full (1 MiB): request to the
// complete `snapshot` on the client.

#include <benchmark/benchmark.h>

#include "pty_bench_support.hpp"

namespace {

using namespace pty_bench;
using Clock = std::chrono::steady_clock;

// Opens a new connection for each call, so connecting is part of the measured time. Messages
// before the snapshot are skipped. The result is empty when there is no connection or when
// read_reply gives anything but a message.
std::optional<pty_daemon::message::Snapshot> snapshot_of(const fs::path& folder, const std::string& id) {
  auto connection = pty_daemon::client::connect_and_start(folder);
  if (!connection) return std::nullopt;
  (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Attach{id});
  while (true) {
    auto got = pty_daemon::client::read_reply(*connection, 10s);
    auto* message = std::get_if<pty_daemon::Message>(&got);
    if (message == nullptr) return std::nullopt;
    if (auto* snapshot = std::get_if<pty_daemon::message::Snapshot>(message)) return *snapshot;
  }
}

void BM_AttachFullScrollback(benchmark::State& state) {
  BenchDaemon daemon;
  auto connection = pty_daemon::client::connect_and_start(daemon.folder());
  if (!connection) {
    state.SkipWithError("no daemon");
    return;
  }
  // 3 MB of coloured lines, then the program waits: the scrollback is full.
  (void)pty_daemon::client::send_request(
      *connection, command("full", "sh", {"-c", "head -c 2200000 /dev/urandom | base64 | sed 's/^/\\x1b[32m/'; sleep 3600"}));
  // Time to fill the scrollback before the first attach. The random bytes become about 2.9 MB of
  // base64, and newlines and colour codes bring that above 3 MB, about three times the limit.
  std::this_thread::sleep_for(2s);
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto snapshot = snapshot_of(daemon.folder(), "full");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!snapshot) {
      state.SkipWithError("no snapshot");
      // Leaves the loop instead of the function, so the session is still killed below.
      break;
    }
    bytes = snapshot->data.size();
  }
  state.counters["snapshot_KiB"] = bytes / 1024.0;
  (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Kill{"full"});
}

BENCHMARK(BM_AttachFullScrollback)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
