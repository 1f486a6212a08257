// The two terminal-daemon modes, through the real tarn-ide program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <variant>

#include "core/descriptors.hpp"
#include "pty_daemon/client.hpp"
#include "pty_daemon/daemon_spawn.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "pty_daemon/line_reader.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

extern char** environ;

namespace pty_daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path tarn_ide() { return test_support::binary_dir() / "apps/tarn-ide/tarn-ide"; }

struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char block[4096];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(got));
  ::close(fd);
  return text;
}

// Starts tarn-ide with `args`; its output goes to the returned pipes.
pid_t start(const std::vector<std::string>& args, int* out = nullptr, int* err = nullptr) {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe2(out_pipe, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err_pipe, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> all{tarn_ide().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (out) *out = out_pipe[0]; else ::close(out_pipe[0]);
  if (err) *err = err_pipe[0]; else ::close(err_pipe[0]);
  return pid;
}

int wait_code(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Finished run(const std::vector<std::string>& args) {
  int out = -1, err = -1;
  const pid_t pid = start(args, &out, &err);
  Finished finished;
  finished.out = drain(out);
  finished.err = drain(err);
  finished.code = wait_code(pid);
  return finished;
}

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 0777;
}

ino_t inode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_ino;
}

// Gone, or a zombie that only its new parent has yet to collect.
bool has_ended(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t name_end = stat.rfind(')');
  return name_end == std::string::npos || stat.compare(name_end, 3, ") Z") == 0;
}

// A raw connection: lines in, lines out, no client library in between.
struct RawLink {
  int fd = -1;
  std::unique_ptr<LineReader> reader;
  explicit RawLink(const fs::path& socket) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    reader = std::make_unique<LineReader>(fd);
  }
  ~RawLink() { ::close(fd); }
  void send(std::string_view line) { ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size())); }
  std::optional<std::string> line() {
    auto got = reader->next();
    return got ? *got : std::nullopt;
  }
};

TEST(DaemonMode, ClaimsItsFolderServesTheTokenHolderAndEndsWhenIdle) {
  const fs::path folder = test_support::make_temp_dir("mode") / "pty-v1";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  const auto started = Clock::now();
  const pid_t daemon = start({"--pty-daemon", folder.string()});
  for (int i = 0; i < 2000 && !fs::exists(folder / "address"); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(fs::exists(folder / "address"));
  // The history database opens just after the address is written.
  for (int i = 0; i < 1000 && !fs::exists(folder / "terminal-history.db"); ++i) std::this_thread::sleep_for(5ms);

  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "token"), 0600u);
  EXPECT_EQ(mode_of(folder / "link.sock"), 0600u);
  EXPECT_EQ(mode_of(folder / "terminal-history.db"), 0600u);
  const std::string token = test_support::read_file(folder / "token");
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
  EXPECT_EQ(test_support::read_file(folder / "version"), "0.9.18");
  EXPECT_EQ(test_support::read_file(folder / "address"), (folder / "link.sock").string());

  // A second daemon finds the folder held and leaves it alone.
  const ino_t socket_inode = inode_of(folder / "link.sock");
  const Finished second = run({"--pty-daemon", folder.string()});
  EXPECT_EQ(second.code, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(test_support::read_file(folder / "token"), token);
  EXPECT_EQ(inode_of(folder / "link.sock"), socket_inode);

  {
    RawLink wrong(folder / "link.sock");
    wrong.send(R"({"type":"hello","token":")" + token.substr(0, 63) + "\"}\n");
    EXPECT_EQ(wrong.line(), R"({"type":"error","message":"not allowed: the token is missing or wrong"})");
    EXPECT_EQ(wrong.line(), std::nullopt);  // closed
  }
  {
    RawLink first_not_hello(folder / "link.sock");
    first_not_hello.send("{\"type\":\"list\"}\n");
    EXPECT_EQ(first_not_hello.line(), R"({"type":"error","message":"not allowed: the token is missing or wrong"})");
    EXPECT_EQ(first_not_hello.line(), std::nullopt);
  }
  {
    RawLink right(folder / "link.sock");
    right.send(R"({"type":"hello","token":")" + token + "\"}\r\n");
    EXPECT_EQ(right.line(), R"({"type":"ok"})");
    right.send("this is not json\n");
    auto refused = right.line();
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->starts_with(R"({"type":"error","message":"not a request: )")) << *refused;
    right.send("\n{\"type\":\"list\"}\n");
    auto empty = right.line();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->starts_with(R"({"type":"error","message":"not a request: )")) << *empty;
    EXPECT_EQ(right.line(), R"({"type":"sessions","ids":[]})");  // the connection stayed
    right.send(R"({"type":"hello","token":"anything"})" "\n");
    EXPECT_EQ(right.line(), R"({"type":"ok"})");
    right.send(R"({"type":"take","session":"x"})" "\n");
    EXPECT_EQ(right.line(), R"({"type":"events","events":[]})");
  }

  EXPECT_EQ(wait_code(daemon), 0);
  const double lived = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GT(lived, 1.9);
  EXPECT_LT(lived, 5.0);  // slack for slow starts (sanitizer builds)
  for (const char* gone : {"address", "token", "version", "link.sock"}) EXPECT_FALSE(fs::exists(folder / gone)) << gone;
  EXPECT_TRUE(fs::exists(folder / "daemon.lock"));
  EXPECT_TRUE(fs::exists(folder / "terminal-history.db"));
}

// Connections that never greet, beyond the daemon's descriptor limit: accept
// runs out of descriptors, the daemon rides it out, closes the silent ones
// with the refusal once their hello is overdue, and serves again with its
// session still running.
TEST(DaemonMode, SilentConnectionsBeyondTheDescriptorLimitEndNothing) {
  const fs::path folder = test_support::make_temp_dir("mode") / "pty-v1";
  const pid_t daemon = start({"--pty-daemon", folder.string()});
  for (int i = 0; i < 2000 && !fs::exists(folder / "address"); ++i) std::this_thread::sleep_for(5ms);
  const rlimit low{32, 32};
  ASSERT_EQ(::prlimit(daemon, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);
  {
    auto peer = testing_support::connect(folder);
    peer.send(testing_support::shell_command("kept", "exec sleep 424243"));
    ASSERT_TRUE(peer.until<message::Created>());
  }
  std::vector<std::unique_ptr<RawLink>> silent;
  for (int i = 0; i < 40; ++i) silent.push_back(std::make_unique<RawLink>(folder / "link.sock"));

  // The refusal comes once the hello is overdue, long after accept ran out.
  EXPECT_EQ(silent.front()->line(), R"({"type":"error","message":"not allowed: the token is missing or wrong"})");
  EXPECT_EQ(silent.front()->line(), std::nullopt);
  ASSERT_EQ(::waitpid(daemon, nullptr, WNOHANG), 0) << "the daemon ended";
  auto stream = client::connect_within(folder, 10s);
  ASSERT_TRUE(stream) << stream.error().message;
  testing_support::Peer peer{client::DaemonConnection{client::spawn_reader(*stream), *stream}};
  peer.send(request::List{});
  auto listed = peer.until<message::Sessions>();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->ids, std::vector<std::string>{"kept"});
  peer.send(request::Shutdown{});
  EXPECT_TRUE(peer.until<message::Ok>());
  EXPECT_EQ(wait_code(daemon), 0);
}

// The idle time runs from the end of the last session, also of one that came
// and went while the daemon was already idle.
TEST(DaemonMode, IdleTimeCountsFromTheEndOfAShortSession) {
  testing_support::LocalDaemon daemon(1s);
  // Idle for most of its idle time first: the time passing is what is tested.
  std::this_thread::sleep_for(600ms);
  {
    auto peer = testing_support::connect(daemon.folder());
    peer.send(testing_support::shell_command("short", "sleep 0.1"));
    ASSERT_TRUE(peer.until<message::Created>());
    peer.send(request::Attach{"short"});
    ASSERT_TRUE(peer.until<message::Exit>());
  }
  const auto ended = Clock::now();
  // When it ends is measured, not looked at once: a late look on a busy machine would see it gone.
  ASSERT_TRUE(test_support::wait_for([&] { return !fs::exists(daemon.folder() / "address"); }, 3s));
  EXPECT_GE(Clock::now() - ended, 600ms) << "the daemon ended before its idle time";
}

// The forced kill after a hang-up runs on a thread of the daemon: the daemon
// waits for it before it ends, for the last session killed and for a shutdown.
TEST(DaemonMode, AProcessThatIgnoresHangUpDoesNotOutliveTheDaemon) {
  for (const bool shutdown : {false, true}) {
    const fs::path folder = test_support::make_temp_dir("deaf") / "pty-v1";
    const pid_t daemon = start({"--pty-daemon", folder.string()});
    for (int i = 0; i < 2000 && !fs::exists(folder / "address"); ++i) std::this_thread::sleep_for(5ms);
    const fs::path pid_file = folder.parent_path() / "pid";
    {
      auto peer = testing_support::connect(folder);
      peer.send(testing_support::shell_command("deaf", "trap '' HUP; echo $$ > " + pid_file.string() + "; exec sleep 4242"));
      ASSERT_TRUE(peer.until<message::Created>());
      for (int i = 0; i < 400 && test_support::read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(5ms);
      if (shutdown) peer.send(request::Shutdown{});
      else peer.send(request::Kill{"deaf"});
      ASSERT_TRUE(peer.until<message::Ok>());
    }
    const pid_t sleeper = std::stoi(test_support::read_file(pid_file));
    EXPECT_EQ(wait_code(daemon), 0);
    EXPECT_TRUE(has_ended(sleeper)) << (shutdown ? "shutdown" : "kill") << ": the sleeper outlived the daemon";
    ::kill(sleeper, SIGKILL);
  }
}

// The daemon runs with the descriptor limit raised; a program in one of its
// terminals starts with the soft limit the session gave, as it would outside
// (select() breaks past 1,024), and the variable that carries it stays among
// Tarn's own processes.
TEST(DaemonMode, ATerminalsProgramStartsWithTheSoftLimitTheSessionGave) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  ASSERT_GT(own.rlim_cur, 200u);
  const test_support::ScopedEnv given(tarn_core::descriptors::kChildrenLimitVariable, "200");
  const fs::path folder = test_support::make_temp_dir("limit") / "pty-v1";
  ASSERT_TRUE(client::spawn_daemon_process(tarn_ide(), folder));
  ASSERT_TRUE(test_support::wait_for([&] { return fs::exists(folder / "address"); }));
  auto peer = testing_support::connect(folder);
  peer.send(testing_support::shell_command(
      "limit", "echo soft-$(ulimit -Sn)-hard-$(ulimit -Hn)-${TARN_CHILDREN_NOFILE-unset}; exec sleep 60"));
  ASSERT_TRUE(peer.until<message::Created>());
  peer.send(request::Attach{"limit"});
  const std::string expected = "soft-200-hard-" + std::to_string(own.rlim_max) + "-unset";
  std::string seen;
  const auto printed = [&] {
    const size_t line = seen.find("soft-");
    return line != std::string::npos && seen.find("\r\n", line) != std::string::npos;
  };
  const auto deadline = Clock::now() + 10s;
  while (!printed() && Clock::now() < deadline) {
    auto message = peer.next(deadline - Clock::now());
    if (!message) break;
    if (auto* s = std::get_if<message::Snapshot>(&*message)) seen += s->data;
    if (auto* o = std::get_if<message::Output>(&*message)) seen += o->data;
  }
  EXPECT_NE(seen.find(expected + "\r\n"), std::string::npos) << seen;
  peer.send(request::Shutdown{});
  EXPECT_TRUE(peer.until<message::Ok>());
  EXPECT_TRUE(test_support::wait_for([&] { return !fs::exists(folder / "address"); }));
}

TEST(DaemonMode, UsageLinesWithoutAFolder) {
  const Finished daemon = run({"--pty-daemon"});
  EXPECT_EQ(daemon.code, 2);
  EXPECT_EQ(daemon.err, "usage: --pty-daemon <folder>\n");
  const Finished session = run({"--pty-session"});
  EXPECT_EQ(session.code, 2);
  EXPECT_EQ(session.err, "usage: --pty-session <folder> [command]\n");
}

TEST(DaemonMode, RunsWithoutItsHistoryDatabase) {
  const fs::path folder = test_support::make_temp_dir("mode") / "pty-v1";
  fs::create_directories(folder / "terminal-history.db");  // a folder: cannot be opened
  const pid_t daemon = start({"--pty-daemon", folder.string()});
  for (int i = 0; i < 2000 && !fs::exists(folder / "address"); ++i) std::this_thread::sleep_for(5ms);
  auto peer = testing_support::connect(folder);
  for (const Request& request : {Request(request::Event{"s", "h", "{}"}), Request(request::Take{"s"}),
                                 Request(request::Adopt{"s"})}) {
    peer.send(request);
    auto error = peer.until<message::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "the daemon's database is unavailable");
  }
  peer.send(request::Outside{});
  auto outside = peer.until<message::Outside>();
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->sessions.empty());
  peer.send(request::Shutdown{});
  EXPECT_TRUE(peer.until<message::Ok>());
  EXPECT_EQ(wait_code(daemon), 0);
}

TEST(DaemonMode, PtySessionOpensAShellAndTypesTheCommand) {
  const fs::path home = test_support::make_temp_dir("session-home");
  const fs::path work = test_support::make_temp_dir("session-work");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::ScopedEnv shell("SHELL", "/bin/sh");
  const Finished opened = run({"--pty-session", work.string(), "echo", "hi"});
  ASSERT_EQ(opened.code, 0) << opened.err;
  std::smatch match;
  ASSERT_TRUE(std::regex_match(opened.out, match,
                               std::regex("([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12})\n")))
      << opened.out;
  const std::string id = match[1];

  const fs::path folder = home / "daemon" / "pty-v1";
  auto peer = testing_support::connect(folder);
  peer.send(request::Attach{id});
  std::string seen;
  // The typed line is echoed by the terminal, then the shell runs it (its
  // prompt may come in between when the input was typed before it started).
  auto ran = [&] {
    const size_t typed = seen.find("echo hi\r\n");
    return typed != std::string::npos && seen.find("hi\r\n", typed + 9) != std::string::npos;
  };
  const auto deadline = Clock::now() + 5s;
  while (!ran() && Clock::now() < deadline) {
    auto message = peer.next(deadline - Clock::now());
    if (!message) break;
    if (auto* s = std::get_if<message::Snapshot>(&*message)) seen += s->data;
    if (auto* o = std::get_if<message::Output>(&*message)) seen += o->data;
  }
  EXPECT_TRUE(ran()) << seen;
  peer.send(request::Shutdown{});
  EXPECT_TRUE(peer.until<message::Ok>());
}

}  // namespace
}  // namespace pty_daemon
