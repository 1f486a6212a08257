#include "core/process_tree.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.hpp"
#include "support/proc_files.hpp"
#include "support/wait_for.hpp"

namespace tarn_core::process_tree {
namespace {

using namespace std::chrono_literals;
using test_support::process_alive;

process::Command sh(std::string script) {
  return process::Command{.program = "sh", .args = {"-c", std::move(script)}};
}

// The first `count` ids `fd` gives, one a line.
std::set<pid_t> read_pids(int fd, std::size_t count) {
  std::set<pid_t> pids;
  std::string line;
  for (char c = 0; pids.size() < count && ::read(fd, &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
      continue;
    }
    pids.insert(static_cast<pid_t>(std::atoi(line.c_str())));
    line.clear();
  }
  return pids;
}

// The read calls this process has made so far.
std::uint64_t reads_made() {
  const std::string io = test_support::proc_text("/proc/self/io");
  const auto at = io.find("syscr: ");
  return at == std::string::npos ? 0 : std::strtoull(io.c_str() + at + 7, nullptr, 10);
}

// Each way a program's process can hang below it: a child, a child that left
// for a session of its own, a grandchild, and a child started by a second
// thread of a child (the kernel lists it under that thread). Each prints its
// id; the shell waits for them all.
constexpr std::string_view kTree = R"(
sleep 300 >/dev/null & echo $!
setsid sleep 300 >/dev/null & echo $!
(sleep 300 >/dev/null & echo $!; wait) &
python3 -c '
import subprocess, threading, time
def run():
    print(subprocess.Popen(["sleep", "300"]).pid, flush=True)
    time.sleep(300)
threading.Thread(target=run, daemon=True).start()
time.sleep(300)' &
wait)";

TEST(ProcessTree, FindsAndEndsEveryDescendantHoweverItHangsBelow) {
  auto child = process::spawn(sh(std::string(kTree)), {.out = process::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().message;
  const int out = child->take_stdout();
  const std::set<pid_t> printed = read_pids(out, 4);
  ::close(out);
  ASSERT_EQ(printed.size(), 4u);
  const std::vector<pid_t> found = descendants_of(child->pid());
  for (const pid_t pid : printed) {
    EXPECT_NE(std::ranges::find(found, pid), found.end()) << pid << " was not found among the descendants";
  }
  child->kill_tree();
  ASSERT_TRUE(child->wait());
  for (const pid_t pid : printed) {
    EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(pid); }, 10s)) << pid << " was left running";
    if (process_alive(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(ProcessTree, EndingATreeReadsOnlyWhatItsOwnProcessesShow) {
  // Processes beside the tree, as a busy machine has them.
  std::vector<pid_t> others;
  for (int i = 0; i < 64; ++i) {
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      for (;;) ::pause();
    }
    others.push_back(other);
  }
  auto child = process::spawn(sh("sleep 300 >/dev/null & echo $!; wait"), {.out = process::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error().message;
  const int out = child->take_stdout();
  const std::set<pid_t> printed = read_pids(out, 1);
  ::close(out);
  ASSERT_EQ(printed.size(), 1u);

  const std::uint64_t before = reads_made();
  child->kill_tree();
  const std::uint64_t made = reads_made() - before;
  ASSERT_TRUE(child->wait());
  EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(*printed.begin()); }, 10s));
  // Fewer reads than there are other processes: none of theirs was read.
  EXPECT_LT(made, others.size()) << "ending a tree of two read " << made << " times";
  for (const pid_t other : others) {
    EXPECT_TRUE(process_alive(other)) << "a process beside the tree was ended";
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
  }
}

}  // namespace
}  // namespace tarn_core::process_tree
