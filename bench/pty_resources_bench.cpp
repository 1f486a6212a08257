// What the daemon costs while it holds terminals: its resident size with 20
// shells that each printed 1.2 MB (next to the scrollback it keeps, and to a
// tmux server with a 12,000-line history doing the same), and its wakeups per
// second with 5 idle shells and a client attached. The daemon runs as its own
// process (TARN_IDE, else the build's tarn-ide).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pty_daemon/client.hpp"
#include "pty_daemon/scrollback_buffer.hpp"
#include "terminal/daemon_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 12,000 lines of 100 bytes for each shell, which is also the history length given to tmux.
constexpr std::size_t kPrinted = 1'200'000;
constexpr int kShells = 20;

const fs::path& scratch() {
  // Runs once per process: the process id in the name keeps parallel runs apart, and the data file
  // is written on first use.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tarn-pty-resources-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::ofstream out(d / "data.txt", std::ios::binary);
    std::string line(99, 'x');
    line += '\n';
    for (std::size_t n = 0; n < kPrinted; n += line.size()) out << line;
    return d;
  }();
  return dir;
}

// Without TARN_IDE the path is derived from this program's own: /b/bench/pty_resources_bench gives
// /b, and so /b/apps/tarn-ide/tarn-ide.
fs::path daemon_program() {
  if (const char* p = std::getenv("TARN_IDE")) return p;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps/tarn-ide/tarn-ide";
}

// Each name gets a folder of its own, so the memory and idle runs do not meet the same daemon. It
// waits up to 200 x 20 ms, about 4 s, and returns the folder even if no daemon answered; the
// callers find that out through daemon_usage.
fs::path start_daemon(const std::string& name) {
  const fs::path folder = scratch() / name / "pty-v1";
  fs::create_directories(folder.parent_path());
  (void)tarn::terminal::daemon_host::spawn_daemon_process(daemon_program(), folder);
  for (int i = 0; i < 200 && !pty_daemon::client::probe(folder); ++i) std::this_thread::sleep_for(20ms);
  return folder;
}

// Reads the file word by word and returns the number after `field`, which must include the colon:
// "VmRSS: 1234 kB" gives 1234. A file that cannot be opened or lacks the field gives 0, so a
// process that has gone reads as 0.
std::uint64_t status_field(const fs::path& status_file, std::string_view field) {
  std::ifstream status(status_file);
  std::string key;
  while (status >> key) {
    if (key == field) {
      std::uint64_t value = 0;
      status >> value;
      return value;
    }
  }
  return 0;
}

std::uint64_t resident_kib(uint32_t pid) { return status_field(fs::path("/proc") / std::to_string(pid) / "status", "VmRSS:"); }

// Context switches of every thread of `pid`: each one is a wakeup.
std::uint64_t switches(uint32_t pid) {
  std::uint64_t sum = 0;
  std::error_code ec;
  // Switches are counted per thread, so each entry under task is read. With the error code, a
  // process that has gone gives an empty listing and a sum of 0 instead of an exception.
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    sum += status_field(task.path() / "status", "voluntary_ctxt_switches:");
    sum += status_field(task.path() / "status", "nonvoluntary_ctxt_switches:");
  }
  return sum;
}

pty_daemon::request::Create shell(std::string id, std::string script) {
  pty_daemon::request::Create create;
  create.id = std::move(id);
  create.cwd = scratch().string();
  create.program = "/bin/sh";
  create.args = {"-c", std::move(script)};
  create.cols = 200;
  create.rows = 50;
  return create;
}

// Returns what the command printed, or an empty text if it could not be started; strtoul then
// makes a pid of 0 from it.
std::string run_text(const std::string& line) {
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char block[256];
    while (size_t got = std::fread(block, 1, sizeof block, pipe)) out.append(block, got);
    ::pclose(pipe);
  }
  return out;
}

void BM_DaemonMemoryWithFullScrollbacks(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path folder = start_daemon("memory");
    auto usage = pty_daemon::client::daemon_usage(folder, 2s);
    if (!usage || !usage->process) {
      state.SkipWithError("no daemon");
      return;
    }
    const uint32_t pid = usage->process->pid;
    // The baseline, taken before the first session exists.
    const std::uint64_t empty = resident_kib(pid);
    {
      // The block ends the connection's lifetime before the final size is measured.
      auto connection = pty_daemon::client::connect_and_start(folder);
      // `exec sh` keeps the session alive after the printing, so its scrollback is still held when
      // the memory is read.
      const std::string script = "cat " + (scratch() / "data.txt").string() + "; exec sh";
      for (int i = 0; i < kShells; ++i) {
        (void)pty_daemon::client::send_request(*connection, shell("m" + std::to_string(i), script));
        (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Attach{"m" + std::to_string(i)});
      }
      // Every line comes back with a carriage return added.
      std::size_t received = 0;
      // 1,200,000 bytes plus 12,000 carriage returns for each shell, 24,240,000 for the twenty.
      const std::size_t expected = static_cast<std::size_t>(kShells) * (kPrinted + kPrinted / 100);
      while (received < expected) {
        auto got = pty_daemon::client::read_reply(*connection, 30s);
        auto* message = std::get_if<pty_daemon::Message>(&got);
        if (message == nullptr) break;
        if (auto* out = std::get_if<pty_daemon::message::Output>(message)) received += out->data.size();
        // Output printed before the attach took effect arrives in the snapshot, so it counts
        // towards the total too.
        if (auto* snapshot = std::get_if<pty_daemon::message::Snapshot>(message)) received += snapshot->data.size();
      }
      state.counters["received_MB"] = static_cast<double>(received) / 1e6;
    }
    // A reader that falls behind the flood is cut, and the sessions go on
    // printing into their scrollback: wait until the daemon stops growing.
    std::uint64_t last = 0;
    // Two equal readings 300 ms apart count as settled, and after 100 rounds, about 30 s, the size
    // is taken as it is.
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(300ms);
      const std::uint64_t now = resident_kib(pid);
      if (now == last) break;
      last = now;
    }
    const double scrollback_mib = kShells * static_cast<double>(pty_daemon::kScrollbackLimit) / 1048576;
    const double rss_mib = static_cast<double>(resident_kib(pid)) / 1024;
    state.counters["daemon_MiB"] = rss_mib;
    state.counters["daemon_empty_MiB"] = static_cast<double>(empty) / 1024;
    state.counters["scrollback_MiB"] = scrollback_mib;
    // Half as much again as the scrollbacks plus 16 MiB: with a limit of 1 MiB a shell, 1.5 x 20 +
    // 16 = 46. It is only reported next to the measured size; nothing here fails when it is
    // exceeded.
    state.counters["goal_MiB"] = 1.5 * scrollback_mib + 16;
    tarn::terminal::daemon_host::shutdown_daemon(folder);
  }
}

// The same load in a tmux server keeping 12,000 lines per pane.
void BM_TmuxMemoryWithHistory(benchmark::State& state) {
  const std::string socket = (scratch() / "tmux.sock").string();
  const std::string tmux = "tmux -S '" + socket + "' -f /dev/null ";
  const std::string script = "cat " + (scratch() / "data.txt").string() + "; exec sh";
  for (auto _ : state) {
    if (std::system((tmux + "new-session -d -s m -x 200 -y 50 >/dev/null 2>&1").c_str()) != 0) {
      state.SkipWithError("tmux is not available");
      return;
    }
    // Asks tmux for the server's process id, since the client that started it has already ended.
    // The quotes keep the shell from taking `#` as the start of a comment.
    const std::string pid_text = run_text(tmux + "display -p '#{pid}'");
    const auto pid = static_cast<uint32_t>(std::strtoul(pid_text.c_str(), nullptr, 10));
    (void)std::system((tmux + "set -g history-limit 12000").c_str());
    const std::uint64_t empty = resident_kib(pid);
    // tmux applies history-limit to panes made after it is set, so these windows come after the
    // setting. The double quotes keep the script, with its semicolon, one argument.
    for (int i = 0; i < kShells; ++i) (void)std::system((tmux + "new-window -d \"" + script + "\"").c_str());
    // Wait until the server has stopped taking output.
    std::uint64_t last = 0;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(300ms);
      const std::uint64_t now = resident_kib(pid);
      if (now == last) break;
      last = now;
    }
    state.counters["tmux_MiB"] = static_cast<double>(resident_kib(pid)) / 1024;
    state.counters["tmux_empty_MiB"] = static_cast<double>(empty) / 1024;
    (void)std::system((tmux + "kill-server >/dev/null 2>&1").c_str());
  }
}

void BM_DaemonIdleWakeups(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path folder = start_daemon("idle");
    auto usage = pty_daemon::client::daemon_usage(folder, 2s);
    if (!usage || !usage->process) {
      state.SkipWithError("no daemon");
      return;
    }
    const uint32_t pid = usage->process->pid;
    auto connection = pty_daemon::client::connect_and_start(folder);
    for (int i = 0; i < 5; ++i) {
      (void)pty_daemon::client::send_request(*connection, shell("i" + std::to_string(i), "exec sh"));
      (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Attach{"i" + std::to_string(i)});
    }
    // Lets the shells start and print their prompts, so that this work is not counted as idle
    // wakeups.
    std::this_thread::sleep_for(1s);
    const std::uint64_t before = switches(pid);
    const auto seconds = 5s;
    std::this_thread::sleep_for(seconds);
    // The difference over the 5 s window: 50 more switches give 10 a second.
    state.counters["wakeups_per_s"] = static_cast<double>(switches(pid) - before) / static_cast<double>(seconds.count());
    tarn::terminal::daemon_host::shutdown_daemon(folder);
  }
}

}  // namespace

// One iteration each, as a single run starts a whole server and its shells. The results are the
// counters; the time is wall time because the work happens in other processes.
BENCHMARK(BM_DaemonMemoryWithFullScrollbacks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TmuxMemoryWithHistory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DaemonIdleWakeups)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
