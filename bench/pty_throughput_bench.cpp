// `cat` of a 200 MB file: straight from a pseudo-terminal (the limit),
// through one daemon session to one attached client, and through tmux.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "pty_bench_support.hpp"

namespace {

using namespace pty_bench;
// Decimal megabytes, matching the division by 1e6 in report.
constexpr size_t kFileBytes = 200u * 1000 * 1000;

const fs::path& big_file() {
  static const fs::path path = [] {
    const fs::path p = scratch_dir() / "big.txt";
    std::ofstream out(p, std::ios::binary);
    std::string line;
    // Printable characters from '!' to 'z', starting over after 90. With the newline a line is 100
    // bytes, so 2,000,000 lines give exactly the file size.
    for (int i = 0; i < 99; ++i) line += static_cast<char>('!' + (i % 90));
    line += '\n';
    for (size_t written = 0; written < kFileBytes; written += line.size()) out << line;
    return p;
  }();
  return path;
}

// The rate comes from the size of the file, not from the bytes that arrived, which makes the three
// benchmarks comparable: 200 MB in 0.5 s is 400 MB/s.
void report(benchmark::State& state, double seconds) {
  state.SetIterationTime(seconds);
  state.counters["MB_per_s"] = benchmark::Counter(kFileBytes / 1e6 / seconds);
}

// Reads a pseudo-terminal until its child is done; the bytes read.
size_t drain_pty(int master) {
  std::string block(65536, '\0');
  size_t total = 0;
  while (true) {
    const ssize_t got = ::read(master, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    // On Linux, reading the master fails once the last process on the other side has closed it, so
    // an error is the normal end here, as is 0.
    if (got <= 0) return total;
    total += static_cast<size_t>(got);
  }
}

pid_t spawn_on_pty(int& master, const std::vector<std::string>& argv_text) {
  winsize size{50, 200, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> argv;
    // The pointers lead into argv_text, which stays in place until execvp replaces the process.
    // execvp needs the closing null pointer to find the end.
    for (const auto& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

void BM_RawPty(benchmark::State& state) {
  // Called before the loop so that writing the file is not part of the first timing.
  big_file();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    const pid_t pid = spawn_on_pty(master, {"cat", big_file().string()});
    // The output must be drained before the wait: with nobody reading, cat would block on the full
    // terminal and never exit.
    benchmark::DoNotOptimize(drain_pty(master));
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_DaemonSession(benchmark::State& state) {
  big_file();
  BenchDaemon daemon;
  int run = 0;
  for (auto _ : state) {
    auto connection = pty_daemon::client::connect_and_start(daemon.folder());
    if (!connection) {
      state.SkipWithError("no daemon");
      return;
    }
    // A new id for each run, so that a run does not attach to the session of the one before.
    const std::string id = "cat" + std::to_string(run++);
    const auto start = std::chrono::steady_clock::now();
    (void)pty_daemon::client::send_request(*connection, command(id, "cat", {big_file().string()}));
    (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Attach{id});
    size_t bytes = 0;
    while (true) {
      auto got = pty_daemon::client::read_reply(*connection, 60s);
      auto* message = std::get_if<pty_daemon::Message>(&got);
      if (message == nullptr) break;
      // Only Output messages are counted. Bytes that arrive in a snapshot are left out, and the
      // terminal adds carriage returns, so received_MB need not equal the file's size.
      if (auto* output = std::get_if<pty_daemon::message::Output>(message)) bytes += output->data.size();
      // The session's exit ends the timing; a reply that is not a message ends it as well.
      if (std::holds_alternative<pty_daemon::message::Exit>(*message)) break;
    }
    benchmark::DoNotOptimize(bytes);
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["received_MB"] = benchmark::Counter(bytes / 1e6);
    (void)pty_daemon::client::send_request(*connection, pty_daemon::request::Kill{id});
  }
}

// tmux with an attached client on a pseudo-terminal of the same size; it
// ends when `cat` ends.
void BM_Tmux(benchmark::State& state) {
  big_file();
  if (::system("command -v tmux >/dev/null 2>&1") != 0) {
    state.SkipWithError("tmux is not installed");
    return;
  }
  const std::string socket = (scratch_dir() / "tmux.sock").string();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int master = -1;
    // cat is the session's only command, so its end closes the session and the client, and
    // drain_pty sees the terminal close. Starting tmux falls within the measured time.
    const pid_t pid = spawn_on_pty(master, {"tmux", "-S", socket, "-f", "/dev/null", "new-session", "cat " + big_file().string()});
    benchmark::DoNotOptimize(drain_pty(master));
    ::close(master);
    ::waitpid(pid, nullptr, 0);
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  (void)::system(("tmux -S " + socket + " kill-server 2>/dev/null").c_str());
}

BENCHMARK(BM_RawPty)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DaemonSession)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tmux)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
