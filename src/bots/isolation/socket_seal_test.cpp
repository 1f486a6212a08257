#include "bots/isolation/socket_seal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstddef>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include "bots/isolation/stand_ins.hpp"
#include "core/process.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::isolation {
namespace {

namespace fs = std::filesystem;

// Each way to a socket the seal decides on, tried with raw system calls, as
// a program that works around its C library would.
constexpr std::string_view kTries = R"(
import ctypes, errno, socket
libc = ctypes.CDLL(None, use_errno=True)
def call(number, *args):
    got = libc.syscall(ctypes.c_long(number), *[ctypes.c_long(a) for a in args])
    return "ok" if got >= 0 else errno.errorcode[ctypes.get_errno()]
ends = (ctypes.c_int * 2)()
def pair(kind):
    return call(53, 1, kind, 0, ctypes.addressof(ends))
print("unix", call(41, 1, 1, 0))
print("unix with the upper half set", call(41, (1 << 32) | 1, 1, 0))
print("stream pair", pair(1))
print("seqpacket pair", pair(5))
print("datagram pair", pair(2))
print("datagram pair with flags", pair(2 | 0o2000000 | 0o4000))
print("inet", call(41, 2, 1, 0))
print("io_uring_setup", call(425, 1, 0))
print("io_uring_enter", call(426, 0, 0, 0, 0, 0, 0))
print("io_uring_register", call(427, 0, 0, 0, 0))
)";

// A datagram pair's end sends to a named socket it was never connected to:
// a listener outside the view hears it unless the pair is refused.
constexpr std::string_view kDatagramTry = R"(
import socket, sys
try:
    a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_DGRAM)
    a.sendto(b"from the view", sys.argv[1].encode().replace(b"@", b"\0", 1))
    print("sent")
except OSError as e:
    print(e.strerror)
)";

tarn_core::process::Output run(std::vector<std::string> args) {
  tarn_core::process::Command command{.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string(),
                                      .args = std::move(args)};
  auto ran = tarn_core::process::run(command);
  EXPECT_TRUE(ran) << ran.error().message;
  return ran.value_or(tarn_core::process::Output{});
}

TEST(SocketSeal, ASealedProgramOpensNoLocalSocketButKeepsPairsAndTheNetwork) {
  TARN_NEED_PROGRAMS("/usr/bin/python3");
  auto unsealed = tarn_core::process::run({.program = "/usr/bin/python3", .args = {"-c", std::string(kTries)}});
  ASSERT_TRUE(unsealed) << unsealed.error().message;
  EXPECT_TRUE(unsealed->stdout_bytes.starts_with(
      "unix ok\nunix with the upper half set ok\nstream pair ok\nseqpacket pair ok\ndatagram pair ok\n"
      "datagram pair with flags ok\ninet ok\n"))
      << unsealed->stdout_bytes;
  const auto sealed = run({"--sealed", "/usr/bin/python3", "-c", std::string(kTries)});
  EXPECT_EQ(sealed.stdout_bytes,
            "unix EACCES\nunix with the upper half set EACCES\nstream pair ok\nseqpacket pair ok\n"
            "datagram pair EACCES\ndatagram pair with flags EACCES\ninet ok\nio_uring_setup ENOSYS\n"
            "io_uring_enter ENOSYS\nio_uring_register ENOSYS\n")
      << sealed.stderr_bytes;

  // A call of another architecture (x32's socket) ends the program.
  const auto other = run({"--sealed", "/usr/bin/python3", "-c",
                          "import ctypes; ctypes.CDLL(None).syscall(ctypes.c_long(0x40000000 | 41), 1, 1, 0)"});
  EXPECT_EQ(other.term_signal(), SIGSYS) << other.wait_status;
}

TEST(SocketSeal, ADatagramPairCannotReachANamedSocketOutside) {
  TARN_NEED_PROGRAMS("/usr/bin/python3");
  const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  const std::string name = "tarn-seal-test-" + std::to_string(::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a leading NUL
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  const auto heard = [&] {
    char buffer[64];
    const ssize_t got = ::recv(listener, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  };
  auto unsealed =
      tarn_core::process::run({.program = "/usr/bin/python3", .args = {"-c", std::string(kDatagramTry), "@" + name}});
  ASSERT_TRUE(unsealed) << unsealed.error().message;
  EXPECT_EQ(unsealed->stdout_bytes, "sent\n");
  EXPECT_EQ(heard(), "from the view") << "outside the seal the pair reaches the listener";
  const auto sealed = run({"--sealed", "/usr/bin/python3", "-c", std::string(kDatagramTry), "@" + name});
  EXPECT_EQ(sealed.stdout_bytes, "Permission denied\n") << sealed.stderr_bytes;
  EXPECT_EQ(heard(), "");
  ::close(listener);
}

// The program starts as Tarn's children do, with its arguments as given,
// or the mode says why not.
TEST(SocketSeal, TheSealedModeRunsTheProgramAsGivenOrSaysWhyNot) {
  const auto bytes = run({"--sealed", "printf", "%s|", "\xff", "two words"});
  EXPECT_EQ(bytes.stdout_bytes, "\xff|two words|");
  const auto limits = tarn_core::process::run({.program = "/bin/sh", .args = {"-c", "ulimit -n"}});
  ASSERT_TRUE(limits);
  EXPECT_EQ(run({"--sealed", "/bin/sh", "-c", "ulimit -n; printenv TARN_CHILDREN_NOFILE"}).stdout_bytes,
            limits->stdout_bytes);

  const auto missing = run({"--sealed", "no-such-program-here"});
  EXPECT_EQ(missing.exit_code(), 127);
  EXPECT_EQ(missing.stderr_bytes, "tarn: no-such-program-here was not found\n");
  const auto bare = run({"--sealed"});
  EXPECT_EQ(bare.exit_code(), 2);
  EXPECT_EQ(bare.stderr_bytes,
            "usage: tarn-ide --sealed [--scratch <folder>] [--stand-ins <folder> <count> (<kind> <path>)...] <program> "
            "[arguments]\n");
}

// Holding stand-ins, the mode runs the program as its child: the stand-ins
// stand while it runs and go once it ends, however that is (on its own, told
// to end, or with what started the mode killed outright), and the mode ends
// as the program did.
TEST(SocketSeal, HoldingStandInsTheModeEndsAsItsProgramAndTakesThemAway) {
  const fs::path records = test_support::make_temp_dir("records");
  const fs::path project = test_support::make_temp_dir("project");
  const fs::path place = project / ".claude";
  const auto sealed_words = [&](const std::string& script) {
    std::vector<std::string> args{"--sealed"};
    for (std::string& word : stand_ins::lease_args(records, {{place, stand_ins::Kind::Folder}})) {
      args.push_back(std::move(word));
    }
    args.insert(args.end(), {"/bin/sh", "-c", script});
    return args;
  };
  const auto ended = run(sealed_words("test -d '" + place.string() + "' && echo standing; exit 7"));
  EXPECT_EQ(ended.stdout_bytes, "standing\n") << ended.stderr_bytes;
  EXPECT_EQ(ended.exit_code(), 7);
  EXPECT_FALSE(fs::exists(place));
  const auto killed = run(sealed_words("kill -KILL $$"));
  EXPECT_EQ(killed.term_signal(), SIGKILL);
  EXPECT_FALSE(fs::exists(place));

  const fs::path told = project / "told";
  // It waits to be told: a signal ends its wait at once.
  const std::string waiting =
      "trap 'kill $!; echo told > " + told.string() + "; exit 3' TERM; echo ready; sleep 300 & wait";
  tarn_core::process::Command mode{.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string(),
                                   .args = sealed_words(waiting)};
  auto child = tarn_core::process::spawn(mode, {.out = tarn_core::process::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().message;
  const int out = child->take_stdout();
  char first[6] = {};
  ASSERT_EQ(::read(out, first, sizeof first), 6);
  ::close(out);
  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);  // to the mode alone
  const auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3) << *status;
  EXPECT_EQ(test_support::read_file(told), "told\n");
  EXPECT_FALSE(fs::exists(place));

  // What started the mode is killed: the program is told, and the stand-in goes.
  tarn_core::process::Command starter{.program = "/bin/sh"};
  starter.args = {"-c", "\"$@\" & wait", "sh", mode.program};
  for (const std::string& word : sealed_words(waiting)) starter.args.push_back(word);
  fs::remove(told);
  auto started = tarn_core::process::spawn(starter, {.out = tarn_core::process::Stdio::Pipe});
  ASSERT_TRUE(started) << started.error().message;
  const int started_out = started->take_stdout();
  ASSERT_EQ(::read(started_out, first, sizeof first), 6);
  ::close(started_out);
  ASSERT_EQ(::kill(started->pid(), SIGKILL), 0);
  (void)started->wait();
  EXPECT_TRUE(test_support::wait_for([&] { return !fs::exists(place); }));
  EXPECT_TRUE(test_support::wait_for([&] { return fs::exists(told); }));
  EXPECT_TRUE(test_support::wait_for([&] { return stand_ins::standing(records).empty(); }));
}

// The program gets its standard streams and none of what the mode was
// handed, whether the mode runs it in its place or holds stand-ins for it.
TEST(SocketSeal, TheProgramGetsOnlyItsStandardStreams) {
  const fs::path records = test_support::make_temp_dir("records");
  const fs::path place = test_support::make_temp_dir("project") / ".claude";
  for (const bool holding : {false, true}) {
    std::vector<std::string> args{"--sealed"};
    if (holding) {
      for (std::string& word : stand_ins::lease_args(records, {{place, stand_ins::Kind::Folder}})) {
        args.push_back(std::move(word));
      }
    }
    args.insert(args.end(), {"/bin/ls", "/proc/self/fd"});
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe(ends), 0);
    auto child = tarn_core::process::spawn(
        {.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string(), .args = args},
        {.out = tarn_core::process::Stdio::Pipe, .extra_fds = {{ends[0], 7}, {ends[1], 9}}});
    ::close(ends[0]);
    ::close(ends[1]);
    ASSERT_TRUE(child) << child.error().message;
    const int out = child->take_stdout();
    std::string listed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;) listed.append(buffer, static_cast<std::size_t>(n));
    ::close(out);
    ASSERT_TRUE(child->wait());
    // 3 is the folder ls reads.
    EXPECT_EQ(listed, "0\n1\n2\n3\n") << "holding stand-ins: " << holding;
  }
}

}  // namespace
}  // namespace tarn::bots::isolation
