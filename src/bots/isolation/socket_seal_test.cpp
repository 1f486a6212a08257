#include "bots/isolation/socket_seal.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "core/process.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::isolation {
namespace {

// Each way to a socket the seal decides on, tried with raw system calls, as
// a program that works around its C library would.
constexpr std::string_view kTries = R"(
import ctypes, errno, socket
libc = ctypes.CDLL(None, use_errno=True)
def call(number, *args):
    got = libc.syscall(ctypes.c_long(number), *[ctypes.c_long(a) for a in args])
    return "ok" if got >= 0 else errno.errorcode[ctypes.get_errno()]
print("unix", call(41, 1, 1, 0))
print("unix with the upper half set", call(41, (1 << 32) | 1, 1, 0))
print("pair", "ok" if socket.socketpair() else "")
print("inet", call(41, 2, 1, 0))
print("io_uring", call(425, 1, 0))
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
  EXPECT_TRUE(unsealed->stdout_bytes.starts_with("unix ok\nunix with the upper half set ok\npair ok\ninet ok\n"))
      << unsealed->stdout_bytes;
  const auto sealed = run({"--sealed", "/usr/bin/python3", "-c", std::string(kTries)});
  EXPECT_EQ(sealed.stdout_bytes,
            "unix EACCES\nunix with the upper half set EACCES\npair ok\ninet ok\nio_uring ENOSYS\n")
      << sealed.stderr_bytes;

  // A call of another architecture (x32's socket) ends the program.
  const auto other = run({"--sealed", "/usr/bin/python3", "-c",
                          "import ctypes; ctypes.CDLL(None).syscall(ctypes.c_long(0x40000000 | 41), 1, 1, 0)"});
  EXPECT_EQ(other.term_signal(), SIGSYS) << other.wait_status;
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
  EXPECT_EQ(bare.stderr_bytes, "usage: tarn-ide --sealed <program> [arguments]\n");
}

}  // namespace
}  // namespace tarn::bots::isolation
