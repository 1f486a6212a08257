#include "memory_ceiling.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace tarn_browser_host {
namespace {

using namespace std::chrono_literals;

/// A sleeping child in process group `group` (0: a group of its own).
pid_t sleeper(pid_t group) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, group);
    ::pause();
    ::_exit(0);
  }
  ::setpgid(pid, group);  // also here, so the group is set before the parent looks
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

std::vector<int> sorted(std::vector<int> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The finder skips what it saw outside the group: a process that joins
// later, by being started in it, is found at the next look all the same.
TEST(GroupFinder, FindsTheGroupsNewProcessesAndForgetsTheEndedOnes) {
  GroupFinder finder;
  const auto start = GroupFinder::Clock::now();
  const pid_t first = sleeper(0);
  EXPECT_EQ(finder.members(first, start), std::vector<int>{first});
  const pid_t second = sleeper(first);
  EXPECT_EQ(sorted(finder.members(first, start + 2s)), sorted({first, second}));
  end(first);
  EXPECT_EQ(finder.members(first, start + 4s), std::vector<int>{second});
  EXPECT_EQ(finder.members(first, start + 40s), group_members(first));
  end(second);
  EXPECT_TRUE(finder.members(first, start + 42s).empty());
}

}  // namespace
}  // namespace tarn_browser_host
