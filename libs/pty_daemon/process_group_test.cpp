#include "pty_daemon/process_group.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

namespace pty_daemon {
namespace {

using Clock = std::chrono::steady_clock;

// Starts `script` under sh as the leader of a new process group.
pid_t start_group(const char* script) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

// One line of /proc/<pid>/status, such as "SigIgn:".
std::string status_line(pid_t pid, std::string_view key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return line;
  }
  return {};
}

// Waits up to 5 s for the group leader to run the shell rather than the
// forked copy of this test.
bool runs_the_shell(pid_t pid) {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe != self) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits up to 5 s for the group leader to ignore SIGHUP (its trap has run).
bool ignores_hang_up(pid_t pid) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    const std::string line = status_line(pid, "SigIgn:");
    if (!line.empty() && (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1)))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct Ended {
  int signal;
  double seconds;
};

Ended wait_ended(pid_t pid, Clock::time_point since) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - since).count();
  return {WIFSIGNALED(status) ? WTERMSIG(status) : 0, seconds};
}

TEST(ProcessGroup, HangUpEndsAGroupThatHonoursIt) {
  const pid_t pid = start_group("sleep 100");
  ASSERT_TRUE(runs_the_shell(pid));
  const auto start = Clock::now();
  ASSERT_TRUE(process_group::hang_up_groups({pid}));
  const Ended ended = wait_ended(pid, start);
  EXPECT_EQ(ended.signal, SIGHUP);
  EXPECT_LT(ended.seconds, 1.0);
}

TEST(ProcessGroup, GroupIgnoringHangUpIsKilledAfterTheGraceTime) {
  const pid_t pid = start_group("trap '' HUP; sleep 100");
  ASSERT_TRUE(ignores_hang_up(pid));
  const auto start = Clock::now();
  ASSERT_TRUE(process_group::hang_up_groups({pid}));
  const Ended ended = wait_ended(pid, start);
  EXPECT_EQ(ended.signal, SIGKILL);
  EXPECT_GT(ended.seconds, 2.8);
  EXPECT_LT(ended.seconds, 4.0);
}

TEST(ProcessGroup, StopAndContinue) {
  ::alarm(20);  // a lost stop or continue report must fail the test, not hang it
  const pid_t pid = start_group("sleep 100");
  process_group::stop_groups({pid});
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status));
  process_group::continue_groups({pid});
  ASSERT_EQ(::waitpid(pid, &status, WCONTINUED), pid);
  EXPECT_TRUE(WIFCONTINUED(status));
  ::killpg(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  ::alarm(0);
}

TEST(ProcessGroup, NeverSignalsTheCallersOwnGroup) {
  // 0 and 1 would mean "my group" and "everyone" to killpg.
  process_group::stop_groups({0, 1, -1});
  EXPECT_FALSE(process_group::group_exists(0));
  ASSERT_TRUE(process_group::hang_up_groups({}));
}

}  // namespace
}  // namespace pty_daemon
