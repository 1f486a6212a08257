#include "core/child_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>

#include "core/process.hpp"
#include "support/older_kernel.hpp"

namespace tarn_core::child_start {
namespace {

// Hundreds of leaked descriptors, more than one read of /proc/self/fd lists,
// and none reaches the child.
bool a_child_holds_only_its_streams_without_close_range() {
  if (!test_support::refuse_system_call(__NR_close_range) || ::close_range(3, ~0U, 0) == 0 || errno != ENOSYS) return false;
  const int null = ::open("/dev/null", O_RDONLY);
  for (int i = 0; i < 300; ++i) ::dup(null);
  process::Command command{.program = "sh", .args = {"-c", "ls /proc/$$/fd"}};
  const auto listed = process::run(command);
  return listed && listed->stdout_bytes == "0\n1\n2\n";
}

TEST(ChildStartDeathTest, WithoutCloseRangeEveryOtherDescriptorIsStillClosed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(a_child_holds_only_its_streams_without_close_range() ? 0 : 1), testing::ExitedWithCode(0),
              "");
}

TEST(ChildStart, AFailedStepIsTheErrorAndItsChildIsReaped) {
  char program[] = "true";
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  Plan plan{.program = program, .argv = argv, .envp = envp};
  plan.steps = {{FdStep::Kind::Dup, 1000, 5}};
  EXPECT_EQ(start(plan), std::unexpected(EBADF));
  plan.steps.clear();
  plan.cwd = "/nonexistent/tarn";
  EXPECT_EQ(start(plan), std::unexpected(ENOENT));
  plan.cwd = "/";
  plan.program = "/dev/null";
  EXPECT_EQ(start(plan), std::unexpected(EACCES));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarn_core::child_start
