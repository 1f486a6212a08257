#include "pty_daemon/pty.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "support/older_kernel.hpp"

namespace pty_daemon::pty {
namespace {

// What the terminal's program prints, until it closes the terminal.
std::string output_of(const Child& child) {
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t got = ::read(child.master, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(child.master);
  wait_exit(child.pid);
  return text;
}

// The daemon's other terminals and sockets stay out of a program, also on a
// host whose kernel has no close_range.
bool a_program_holds_only_its_terminal(bool older_kernel) {
  if (older_kernel && !test_support::refuse_system_call(__NR_close_range)) return false;
  for (int i = 0; i < 200; ++i) ::dup(STDERR_FILENO);
  Command command{.program = "sh", .args = {"-c", "ls -1 /proc/$$/fd"}, .cwd = "/", .env = current_environment()};
  const auto child = spawn(command, 24, 80);
  return child && output_of(*child) == "0\r\n1\r\n2\r\n";
}

TEST(PtyDeathTest, AProgramHoldsOnlyItsTerminal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool older_kernel : {false, true}) {
    EXPECT_EXIT(std::exit(a_program_holds_only_its_terminal(older_kernel) ? 0 : 1), testing::ExitedWithCode(0), "")
        << (older_kernel ? "without close_range" : "with close_range");
  }
}

// The output of `child`'s terminal until it holds `text`, or until the terminal closes.
std::string read_until(const Child& child, std::string_view text) {
  std::string got;
  char buffer[512];
  while (got.find(text) == std::string::npos) {
    const ssize_t n = ::read(child.master, buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return got;
}

TEST(Pty, AProgramThatEndsWithItsParentOutlivesTheThreadThatStartedIt) {
  // As a sandbox does, it asks for a signal at its parent's end; the thread
  // that starts it (a request's, a daemon connection's) ends once it is running.
  std::optional<Child> started;
  std::string before;
  std::thread([&] {
    Command command{.program = "setpriv",
                    .args = {"--pdeathsig", "TERM", "--", "sh", "-c", "echo ready; read line; echo \"got $line\""},
                    .cwd = "/",
                    .env = current_environment()};
    auto child = spawn(command, 24, 80);
    if (!child) return;
    before = read_until(*child, "ready");
    started = *child;
  }).join();
  ASSERT_TRUE(started);
  ASSERT_NE(before.find("ready"), std::string::npos) << before;
  ASSERT_TRUE(write_all(started->master, "x\n"));
  EXPECT_NE(read_until(*started, "got x").find("got x"), std::string::npos);
  EXPECT_EQ(wait_exit(started->pid), 0u);
  ::close(started->master);
}

}  // namespace
}  // namespace pty_daemon::pty
