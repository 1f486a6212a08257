// Terminal output throughput: `cat` of 100 MB through a daemon-backed terminal
// to the channel sink, next to the same through the daemon alone; and the
// resident size of the desktop side with 20 idle terminals whose scrollbacks
// are full. The daemon runs as its own process (TARN_IDE, else the build's
// tarn-ide) so only the desktop's memory is measured.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/events.hpp"
#include "pty_daemon/client.hpp"
#include "terminal/daemon_host.hpp"
#include "terminal/terminal_events.hpp"
#include "terminal/terminal_manager.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tarn;

// Measures terminal output from two ends: through a whole desktop-side stack, and straight over a
// daemon connection. The benchmarks share one scratch folder, built on first use, whose data file
// feeds all of them, while each starts a daemon in a subfolder of its own. In the terminal runs,
// output flows from the manager through the attached channel into a counting sink, and the
// benchmark thread polls that count to learn when a run is done. The idle run polls scrollback
// snapshots instead, then reads this process's memory.
constexpr std::size_t kTotal = 100u * 1000 * 1000;

struct Counting final : ChannelSink {
  std::atomic<std::uint64_t> bytes{0};
  bool send(std::uint32_t, std::span<const std::uint8_t> b) override {
    // Leaves four bytes of each send out of the count, so a span must hold at least four or the
    // unsigned size wraps. Atomic because the benchmark thread reads the total while output is
    // still arriving.
    bytes += b.size() - 4;
    return true;
  }
};
struct NoEvents final : EventSink {
  std::expected<void, std::string> emit(std::string_view, std::string) override { return {}; }
};

// The run's folder: the data file and the daemons' homes, removed at exit.
struct Scratch {
  fs::path dir;
  // The error_code overload keeps a failed removal from throwing out of a destructor, which would
  // end the process.
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// Built once, on the first call. The process id in the name keeps concurrent runs apart, and the
// stream closes as the lambda returns, so the data file is complete before a caller gets the path.
const fs::path& scratch() {
  static const Scratch made{[] {
    fs::path d = fs::temp_directory_path() / ("tarn-terminal-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::ofstream out(d / "data.txt", std::ios::binary);
    std::string line(99, 'x');
    line += '\n';
    // Each line is 99 characters and a newline, so 1,000,000 lines make exactly kTotal bytes.
    for (std::size_t n = 0; n < kTotal; n += line.size()) out << line;
    return d;
  }()};
  return made.dir;
}

fs::path daemon_program() {
  if (const char* p = std::getenv("TARN_IDE")) return p;
  // Two levels up from the running binary: /build/bench/x gives /build/apps/tarn-ide/tarn-ide.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps/tarn-ide/tarn-ide";
}

fs::path start_daemon(const std::string& name) {
  const fs::path folder = scratch() / name / "pty-v1";
  fs::create_directories(folder.parent_path());
  (void)terminal::daemon_host::spawn_daemon_process(daemon_program(), folder);
  // Polls for up to 200 x 20 ms, about 4 s, and stops at the first probe that succeeds. The folder
  // is returned either way.
  for (int i = 0; i < 200 && !pty_daemon::client::probe(folder); ++i) std::this_thread::sleep_for(20ms);
  return folder;
}

// Member order matters: app is built from the four members above it, and members are destroyed in
// reverse order.
struct Desktop {
  StateRegistry state;
  Runtime runtime;
  NoEvents events;
  Counting channels;
  AppHandle app{state, runtime, events, channels};
  std::shared_ptr<terminal::OutputChannels> outputs = std::make_shared<terminal::OutputChannels>();
  std::shared_ptr<terminal::TerminalManager> manager;

  explicit Desktop(fs::path folder) {
    events::install_event_set(state, events::build_event_set(events::kEventNames));
    terminal::ManagerOptions options;
    auto host = std::make_shared<terminal::daemon_host::DaemonHost>();
    host->folder = std::move(folder);
    host->enabled = [] { return true; };
    options.daemon = host;
    options.configured_shell = [] { return std::optional<std::string>("/bin/sh"); };
    options.sink = std::make_shared<terminal::AppEventSink>(app, outputs);
    manager = std::make_shared<terminal::TerminalManager>(std::move(options));
  }
  // Runs before any member is destroyed, so the sink and channels still exist while the manager
  // drains.
  ~Desktop() { manager->drain_at_exit(); }

  // Returns an empty id if the terminal can't be created. The attached callback captures this, so
  // the Desktop must stay in place while output can arrive.
  std::string open(const std::string& command) {
    auto info = manager->create_terminal(scratch().string(), command, 200, 50, terminal::MemberBinding::ephemeral());
    if (!info) return {};
    outputs->attach(info->id, 1, [this](std::span<const std::uint8_t> b) { return channels.send(1, b); });
    return info->id;
  }
};

void BM_CatThroughTerminal(benchmark::State& state) {
  Desktop desktop(start_daemon("through"));
  for (auto _ : state) {
    // Reset before the terminal opens, so the wait below counts this round alone: 1,000,000 lines
    // x 101 bytes = 101,000,000.
    desktop.channels.bytes = 0;
    const std::string id = desktop.open("exec cat " + (scratch() / "data.txt").string());
    // Every line reaches the page as 101 bytes (the terminal adds a carriage return).
    while (desktop.channels.bytes < kTotal + kTotal / 100) std::this_thread::sleep_for(1ms);
    (void)desktop.manager->close_session(id);
  }
  // Counts the file's bytes without the added carriage returns, so the rate compares directly with
  // the daemon-only run.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  state.counters["received_MB"] = static_cast<double>(desktop.channels.bytes) / 1e6;
}

void BM_CatThroughDaemonAlone(benchmark::State& state) {
  const fs::path folder = start_daemon("alone");
  int n = 0;
  for (auto _ : state) {
    auto connection = pty_daemon::client::connect_and_start(folder);
    pty_daemon::request::Create create;
    // The daemon lives across iterations, so each session gets a fresh id: alone-0, then alone-1.
    create.id = "alone-" + std::to_string(n++);
    create.cwd = scratch().string();
    create.program = "/bin/cat";
    create.args = {(scratch() / "data.txt").string()};
    create.cols = 200;
    create.rows = 50;
    (void)pty_daemon::client::send_request(*connection, create);
    (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Attach{create.id});
    std::uint64_t bytes = 0;
    while (true) {
      auto got = pty_daemon::client::read_reply(*connection, 30s);
      auto* message = std::get_if<pty_daemon::Message>(&got);
      // Ends on the session's exit, or on any reply that isn't a message. Other message kinds are
      // read and skipped.
      if (message == nullptr || std::holds_alternative<pty_daemon::message::Exit>(*message)) break;
      if (auto* out = std::get_if<pty_daemon::message::Output>(message)) bytes += out->data.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
  terminal::daemon_host::shutdown_daemon(folder);
}

// Reads word by word up to the VmRSS: label and returns the number after it, in KiB; 0 if the
// label is never found.
std::uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

void BM_IdleTerminalsWithFullScrollback(benchmark::State& state) {
  for (auto _ : state) {
    // Taken before the Desktop exists, so the growth covers the whole desktop side and not just
    // the terminals.
    const std::uint64_t before = resident_kib();
    Desktop desktop(start_daemon("idle"));
    std::vector<std::string> ids;
    // 1,200,000 bytes are 12,000 lines, comfortably more than the 1,000,000 bytes waited for
    // below.
    for (int i = 0; i < 20; ++i) ids.push_back(desktop.open("head -c 1200000 " + (scratch() / "data.txt").string()));
    // Wait until every scrollback has taken its megabyte.
    for (const auto& id : ids) {
      // Waits at most about 10 s per terminal, then moves on to the next.
      for (int i = 0; i < 1000; ++i) {
        auto snapshot = desktop.manager->snapshot(id);
        if (snapshot && snapshot->data.size() >= 1'000'000) break;
        std::this_thread::sleep_for(10ms);
      }
    }
    std::this_thread::sleep_for(500ms);
    state.counters["rss_MiB"] = static_cast<double>(resident_kib()) / 1024;
    state.counters["rss_growth_MiB"] = static_cast<double>(resident_kib() - before) / 1024;
    state.counters["daemon_MiB"] = static_cast<double>(desktop.manager->daemon_memory_mib().value_or(0));
  }
}

}  // namespace

// Real time is used because the work happens in other processes and threads; this thread's CPU
// time would miss it.
BENCHMARK(BM_CatThroughDaemonAlone)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CatThroughTerminal)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_IdleTerminalsWithFullScrollback)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
