// The remote link against plain ssh to the same private sshd, each a ratio
// measured in one run: a keystroke's echo in a remote terminal against
// `ssh -tt host cat`, the two taking turns key by key; 100 MB printed by `cat` in a remote terminal against
// plain `ssh host cat` (ratio) and against `ssh -tt host cat` (tty_ratio),
// whose pseudo-terminal on the host paces the output as the terminal's does;
// a `status` request on the live link against `ssh host git status
// --porcelain=v2`; a key typed in `cat` in each after the sshd's network
// was cut for 5 s and for 15 s, a cut the link outlives (TypingAfterCut, in
// seconds: the median, the 95th percentile and the slowest of the cuts).
// The cat also counts the file's bytes that reached the terminal (received_mb
// against file_mb) and the times its screen was drawn anew from the host's
// copy (resets), which lose output. Needs root, openssh-server,
// nsenter and ip (the sshd runs in its own mount and network namespaces);
// skips otherwise.
//
//   build/default/bench/remote_link_bench
// BENCH_ECHOES (200), BENCH_CAT_MB (100), BENCH_STATUS (40) and BENCH_CUTS (3) set the sizes.

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "pty_daemon/pty.hpp"
#include "remote/local_sshd_test_support.hpp"
#include "remote/remote_request.hpp"
#include "remote/server_connection.hpp"
#include "remote_wire/answers.hpp"
#include "support/temp_env.hpp"
#include "terminal/remote_pty.hpp"
#include "terminal/terminal_manager.hpp"

namespace {

namespace fs = std::filesystem;
namespace sc = tarn::remote::server_connection;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value ? std::max(1, std::atoi(value)) : fallback;
}

// The value `share` of the way up the sorted values: 0.5 is the median.
double quantile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

struct Rig {
  std::unique_ptr<tarn::remote::test_sshd::LocalSshd> sshd;
  fs::path host_home = test_support::make_temp_dir("bench-host");
  std::optional<test_support::ScopedEnv> home, path;
  std::string path_text;
  std::shared_ptr<sc::ConnectionSlot> slot;
  fs::path repo;

  bool start() {
    // A network of its own, so that the cut can take it down.
    sshd = tarn::remote::test_sshd::LocalSshd::start({.own_network = true, .session_home = host_home});
    if (!sshd) return false;
    sshd->add_alias("benchhost", sshd->known_line() + "\n", sshd->user_key());
    path_text = sshd->client_path();
    home.emplace("HOME", sshd->home().c_str());
    path.emplace("PATH", path_text.c_str());
    const fs::path builds = test_support::make_temp_dir("bench-builds");
    test_support::write_file(builds / "remote-server" / "x86_64-unknown-linux-musl",
                             test_support::read_file(TARN_SERVER_BUILD));
    fs::permissions(builds / "remote-server" / "x86_64-unknown-linux-musl", fs::perms::owner_all);
    slot = std::make_shared<sc::ConnectionSlot>("6f1c2d3e-0000-4000-8000-0000000000b1", "benchhost", std::nullopt,
                                                builds, sc::LinkTimings{});
    repo = host_home / "repo";
    fs::create_directories(repo);
    test_support::write_file(repo / "README.md", "bench\n");
    for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q"}, {"add", "."},
                                          {"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-qm", "one"}}) {
      tarn_core::process::Command git{.program = "git", .args = std::move(args), .cwd = repo};
      (void)tarn_core::process::run(git);
    }
    return static_cast<bool>(sc::connection_for_host(*slot, false));
  }
  ~Rig() {
    if (slot) sc::close_connection(*slot);
    sshd.reset();
    // The files of the host (the 100 MB one included) go with the run.
    std::error_code ignored;
    fs::remove_all(test_support::temp_root(), ignored);
  }
};

Rig& rig() {
  static Rig made;
  static bool started = made.start();
  (void)started;
  return made;
}

// A terminal on the host running `program`, read straight from its stream.
std::shared_ptr<tarn::terminal::remote_pty::RemoteSession> remote_terminal(const std::string& id,
                                                                           const std::string& program,
                                                                           std::vector<std::string> args) {
  remote_wire::request::TerminalCreate create{id, rig().host_home.string(), program, std::move(args), {}, 200, 50};
  create.spool_bytes = tarn::terminal::kDefaultSshSpoolBytes;  // as the desktop asks
  auto made = sc::call<remote_wire::TerminalCreated>(*rig().slot, remote_wire::Request{std::move(create)});
  if (!made) return nullptr;
  auto session = tarn::terminal::remote_pty::spawn_session_reader(rig().slot, id, {200, 50}, made->pid, {});
  return session ? *session : nullptr;
}

// Reads the session's output until `until` holds of what came, or 60 s.
template <typename Until>
bool read_until(tarn::terminal::remote_pty::RemoteSession& session, Until until) {
  const auto deadline = Clock::now() + 60s;
  while (Clock::now() < deadline) {
    auto got = session.output.receive_until(Clock::now() + 1s);
    if (got.status == tarn::remote::ReceiveStatus::Closed) return false;
    if (got.status == tarn::remote::ReceiveStatus::Item && until(*got.item)) return true;
  }
  return false;
}

// ssh on a pseudo-terminal of its own, as a person's terminal runs it.
struct SshPty {
  pty_daemon::pty::Child child;
  explicit SshPty(std::vector<std::string> args) {
    pty_daemon::pty::Command command{"ssh", std::move(args), "", pty_daemon::pty::current_environment()};
    child = pty_daemon::pty::spawn(command, 50, 200).value_or(pty_daemon::pty::Child{});
    // Raw from the start, as ssh makes it: a key is not echoed here before it reaches the host.
    termios modes{};
    if (child.pid > 0 && ::tcgetattr(child.master, &modes) == 0) {
      ::cfmakeraw(&modes);
      ::tcsetattr(child.master, TCSANOW, &modes);
    }
  }
  ~SshPty() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, nullptr, 0);
      ::close(child.master);
    }
  }
  bool read_for(char wanted) {
    char buffer[4096];
    const auto deadline = Clock::now() + 30s;
    while (Clock::now() < deadline) {
      pollfd fd{child.master, POLLIN, 0};
      if (::poll(&fd, 1, 1000) <= 0) continue;
      const ssize_t got = ::read(child.master, buffer, sizeof buffer);
      if (got <= 0) return false;
      if (std::find(buffer, buffer + got, wanted) != buffer + got) return true;
    }
    return false;
  }
};

void Echo(benchmark::State& state) {
  if (!rig().sshd) return state.SkipWithError("no private sshd here (root and openssh-server)");
  const int rounds = env_int("BENCH_ECHOES", 200);
  for (auto _ : state) {
    auto session = remote_terminal("bench-echo", "cat", {});
    if (!session) return state.SkipWithError("the remote terminal did not start");
    std::vector<double> remote, plain;
    (void)tarn::remote::server_connection::remote_session_write(*session, "w");
    read_until(*session, [](const std::string& s) { return s.find('w') != std::string::npos; });
    SshPty ssh({"-tt", "benchhost", "cat"});
    pty_daemon::pty::write_all(ssh.child.master, "w");
    ssh.read_for('w');
    // The two take turns, key by key: a load that comes and goes on the
    // machine weighs on both alike.
    for (int i = 0; i < rounds; ++i) {
      const char key = static_cast<char>('a' + i % 26);
      auto began = Clock::now();
      (void)tarn::remote::server_connection::remote_session_write(*session, std::string(1, key));
      read_until(*session, [key](const std::string& s) { return s.find(key) != std::string::npos; });
      remote.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
      began = Clock::now();
      pty_daemon::pty::write_all(ssh.child.master, std::string(1, key));
      ssh.read_for(key);
      plain.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    }
    tarn::remote::server_connection::remote_session_kill(*session);
    state.counters["remote_p50_us"] = median(remote);
    state.counters["ssh_p50_us"] = median(plain);
    state.counters["ratio"] = median(remote) / median(plain);
  }
}
BENCHMARK(Echo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Cat(benchmark::State& state) {
  if (!rig().sshd) return state.SkipWithError("no private sshd here (root and openssh-server)");
  const std::size_t megabytes = static_cast<std::size_t>(env_int("BENCH_CAT_MB", 100));
  const fs::path file = rig().host_home / "big.txt";
  {
    // Printable lines, as a log would be.
    std::ofstream out(file, std::ios::binary);
    const std::string line = std::string(99, 'x') + "\n";
    for (std::size_t i = 0; i < megabytes * 10'000; ++i) out << line;
  }
  for (auto _ : state) {
    const auto began = Clock::now();
    // The cat waits for a line typed after the attach, so all of its output streams live.
    auto session = remote_terminal("bench-cat", "sh", {"-c", "read go; cat " + file.string() + "; echo CAT-DONE"});
    if (!session) return state.SkipWithError("the remote terminal did not start");
    (void)tarn::remote::server_connection::remote_session_write(*session, "go\r");
    std::string tail;
    std::size_t chunks = 0;
    // The file's bytes that came, counted by its letters (99 a line), and the
    // times the screen was drawn anew from the host's copy.
    std::size_t letters = 0;
    std::size_t resets = 0;
    bool done = read_until(*session, [&](const std::string& s) {
      ++chunks;
      letters += static_cast<std::size_t>(std::count(s.begin(), s.end(), 'x'));
      for (auto at = s.find("\x1b" "c"); at != std::string::npos; at = s.find("\x1b" "c", at + 2)) ++resets;
      tail = (tail + s).substr(tail.size() + s.size() > 64 ? tail.size() + s.size() - 64 : 0);
      return tail.find("CAT-DONE") != std::string::npos;
    });
    const double remote = std::chrono::duration<double>(Clock::now() - began).count();
    if (!done) return state.SkipWithError("the remote cat did not finish");
    state.counters["file_mb"] = static_cast<double>(megabytes * 10'000) * 100 / 1e6;
    state.counters["received_mb"] = static_cast<double>(letters) / 99 * 100 / 1e6;
    state.counters["resets"] = static_cast<double>(resets);
    if (letters != megabytes * 10'000 * 99 || resets != 0) state.SetLabel("output was lost");
    const auto plain_began = Clock::now();
    tarn_core::process::Command ssh{.program = "ssh", .args = {"benchhost", "cat", file.string()}};
    ssh.output_cap = 1;  // read and dropped
    (void)tarn_core::process::run(ssh);
    const double plain = std::chrono::duration<double>(Clock::now() - plain_began).count();
    // The same through a pseudo-terminal on the host, which a terminal cannot do without.
    const auto tty_began = Clock::now();
    ssh.args = {"-tt", "benchhost", "cat", file.string()};
    (void)tarn_core::process::run(ssh);
    const double tty = std::chrono::duration<double>(Clock::now() - tty_began).count();
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["remote_s"] = remote;
    state.counters["ssh_s"] = plain;
    state.counters["ssh_tty_s"] = tty;
    state.counters["ratio"] = remote / plain;
    state.counters["tty_ratio"] = remote / tty;
  }
}
BENCHMARK(Cat)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Status(benchmark::State& state) {
  if (!rig().sshd) return state.SkipWithError("no private sshd here (root and openssh-server)");
  const int rounds = env_int("BENCH_STATUS", 40);
  for (auto _ : state) {
    auto checkout = sc::call<remote_wire::RemoteCheckout>(
        *rig().slot, remote_wire::Request{remote_wire::request::Inspect{rig().repo.string()}});
    if (!checkout) return state.SkipWithError("the host did not inspect the repository");
    std::vector<double> remote, plain;
    for (int i = 0; i < rounds; ++i) {
      const auto began = Clock::now();
      auto answer = sc::call<remote_wire::WorktreeStatus>(
          *rig().slot, remote_wire::Request{remote_wire::request::Worktree{*checkout, remote_wire::operation::Status{}}});
      if (!answer) return state.SkipWithError("status failed");
      remote.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    for (int i = 0; i < rounds; ++i) {
      const auto began = Clock::now();
      tarn_core::process::Command ssh{.program = "ssh",
                                      .args = {"benchhost", "git", "-C", rig().repo.string(), "status", "--porcelain=v2"}};
      (void)tarn_core::process::run(ssh);
      plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
    state.counters["remote_p50_ms"] = median(remote);
    state.counters["ssh_p50_ms"] = median(plain);
    state.counters["ratio"] = median(remote) / median(plain);
  }
}
BENCHMARK(Status)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void TypingAfterCut(benchmark::State& state) {
  if (!rig().sshd) return state.SkipWithError("no private sshd here (root and openssh-server)");
  const auto cut = std::chrono::seconds(state.range(0));
  const int rounds = env_int("BENCH_CUTS", 3);
  for (auto _ : state) {
    auto session = remote_terminal("bench-cut-" + std::to_string(state.range(0)), "cat", {});
    if (!session) return state.SkipWithError("the remote terminal did not start");
    SshPty ssh({"-tt", "benchhost", "cat"});
    (void)tarn::remote::server_connection::remote_session_write(*session, "w");
    read_until(*session, [](const std::string& s) { return s.find('w') != std::string::npos; });
    pty_daemon::pty::write_all(ssh.child.master, "w");
    if (!ssh.read_for('w')) return state.SkipWithError("ssh did not start");
    std::vector<double> remote, plain;
    for (int i = 0; i < rounds; ++i) {
      const char key = static_cast<char>('a' + i);
      if (!rig().sshd->cut()) return state.SkipWithError("the network could not be cut");
      std::this_thread::sleep_for(cut);
      if (!rig().sshd->restore()) return state.SkipWithError("the network could not be restored");
      auto began = Clock::now();
      (void)tarn::remote::server_connection::remote_session_write(*session, std::string(1, key));
      if (!read_until(*session, [key](const std::string& s) { return s.find(key) != std::string::npos; })) {
        return state.SkipWithError("the key typed after the cut never came back");
      }
      remote.push_back(std::chrono::duration<double>(Clock::now() - began).count());
      began = Clock::now();
      pty_daemon::pty::write_all(ssh.child.master, std::string(1, key));
      if (!ssh.read_for(key)) return state.SkipWithError("ssh lost the key typed after the cut");
      plain.push_back(std::chrono::duration<double>(Clock::now() - began).count());
    }
    tarn::remote::server_connection::remote_session_kill(*session);
    state.counters["remote_p50_s"] = median(remote);
    state.counters["remote_p95_s"] = quantile(remote, 0.95);
    state.counters["remote_max_s"] = *std::max_element(remote.begin(), remote.end());
    state.counters["ssh_p50_s"] = median(plain);
    state.counters["ssh_p95_s"] = quantile(plain, 0.95);
    state.counters["ssh_max_s"] = *std::max_element(plain.begin(), plain.end());
    state.counters["ratio"] = median(remote) / median(plain);
  }
}
BENCHMARK(TypingAfterCut)->Arg(5)->Arg(15)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
