/*
 * Runs real child processes to check which descriptors reach a child, and which errno comes back
 * when a step before the exec, or the exec itself, fails.
 */
#include "core/child_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>

#include "core/process.hpp"
#include "support/older_kernel.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::child_start {
namespace {

// Hundreds of leaked descriptors, more than one read of /proc/self/fd lists,
// and none reaches the child.
bool a_child_holds_only_its_streams_without_close_range() {
  // Goes on only if close_range now fails with ENOSYS, the one error that makes close_from fall
  // back to reading /proc/self/fd.
  if (!test_support::refuse_system_call(__NR_close_range) || ::close_range(3, ~0U, 0) == 0 || errno != ENOSYS) return false;
  const int null = ::open("/dev/null", O_RDONLY);
  for (int i = 0; i < 300; ++i) ::dup(null);
  // The shell expands $$ to its own pid, so ls lists the shell's descriptors and not the one ls
  // opens to read the folder.
  process::Command command{.program = "sh", .args = {"-c", "ls /proc/$$/fd"}};
  const auto listed = process::run(command);
  return listed && listed->stdout_bytes == "0\n1\n2\n";
}

TEST(ChildStartDeathTest, WithoutCloseRangeEveryOtherDescriptorIsStillClosed) {
  // The threadsafe style runs the statement in a freshly executed test process, so the refused
  // call and the leaked descriptors do not touch the other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(a_child_holds_only_its_streams_without_close_range() ? 0 : 1), testing::ExitedWithCode(0),
              "");
}

TEST(ChildStart, AFailedStepIsTheErrorAndItsChildIsReaped) {
  char program[] = "true";
  char* argv[] = {program, nullptr};
  char* envp[] = {nullptr};
  Plan plan{.program = program, .argv = argv, .envp = envp};
  // Descriptor 1000 is not expected to be open, so dup2 fails with EBADF before any exec.
  plan.steps = {{FdStep::Kind::Dup, 1000, 5}};
  EXPECT_EQ(start(plan), std::unexpected(EBADF));
  plan.steps.clear();
  plan.cwd = "/nonexistent/tarn";
  EXPECT_EQ(start(plan), std::unexpected(ENOENT));
  plan.cwd = "/";
  plan.program = "/dev/null";
  EXPECT_EQ(start(plan), std::unexpected(EACCES));
  // As posix_spawnp: a file without a "#!" line is not handed to a shell,
  // named by its path or found on PATH.
  const auto folder = test_support::make_temp_dir("no-line");
  test_support::write_file(folder / "plain", "echo ran\n");
  std::filesystem::permissions(folder / "plain", std::filesystem::perms::owner_all);
  const std::string plain_path = (folder / "plain").string();
  plan.program = plain_path.c_str();
  EXPECT_EQ(start(plan), std::unexpected(ENOEXEC));
  // The first entry fails with ENOENT and the search moves on; the second finds the file, and
  // ENOEXEC ends the search.
  const std::string path = "/nonexistent:" + folder.string();
  const test_support::ScopedEnv on_path("PATH", path.c_str());
  plan.program = "plain";
  EXPECT_EQ(start(plan), std::unexpected(ENOEXEC));
  plan.program = "tarn-no-such-program";
  EXPECT_EQ(start(plan), std::unexpected(ENOENT));
  errno = 0;
  // ECHILD means this process has no children left, running or zombie, after all the failed
  // starts.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace tarn_core::child_start
