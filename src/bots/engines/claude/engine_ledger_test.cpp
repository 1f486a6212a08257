#include "bots/engines/claude/engine_ledger.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/left_processes.hpp"
#include "core/process.hpp"
#include "support/must.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::claude {
namespace {

namespace fs = std::filesystem;
namespace process = tarn_core::process;

using test_support::process_alive;

// A program in its own group, as the engine runs Claude Code, with a command
// it started: the child and the command's pid.
std::pair<process::Child, pid_t> program_with_a_command() {
  auto child = process::spawn({.program = "/bin/sh", .args = {"-c", "sleep 300 & echo $!; wait"}},
                              {.out = process::Stdio::Pipe});
  test_support::must(child, "the program did not start");
  const int out = child->take_stdout();
  std::string line;
  char c = 0;
  while (::read(out, &c, 1) == 1 && c != '\n') line += c;
  ::close(out);
  return {std::move(*child), static_cast<pid_t>(std::atoi(line.c_str()))};
}

// What a run killed outright leaves: the program's file, which no one holds.
void leave_record(const fs::path& folder, int pid, std::uint64_t started) {
  fs::create_directories(folder);
  test_support::write_file(folder / (std::to_string(pid) + "-" + std::to_string(started)), "");
}

TEST(EngineLedger, AStartEndsWhatAKilledRunLeftButNotARunningOnesOrAReusedPid) {
  const fs::path folder = test_support::make_temp_dir("engine-ledger") / ".engine-runs";
  auto [left, left_command] = program_with_a_command();
  ASSERT_GT(left_command, 0);
  leave_record(folder, left.pid(), *process::start_time(left.pid()));
  auto [reused, reused_command] = program_with_a_command();
  // The same pid with another start time names some other process now.
  leave_record(folder, reused.pid(), *process::start_time(reused.pid()) + 1);
  auto [live, live_command] = program_with_a_command();
  auto record = EngineRecord::write(folder, live.pid());
  ASSERT_TRUE(record) << record.error();

  EXPECT_EQ(end_left_engines(folder), 1u);
  auto status = left.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_TRUE(test_support::wait_for([&] { return !process_alive(left_command); }));
  EXPECT_TRUE(process_alive(reused.pid()));
  EXPECT_TRUE(process_alive(live.pid()));
  EXPECT_TRUE(process_alive(live_command));
  // Only the running program's file stays, until its run drops it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{std::to_string(live.pid()) + "-" +
                                            std::to_string(*process::start_time(live.pid()))});
  *record = EngineRecord();
  EXPECT_TRUE(fs::is_empty(folder));

  for (process::Child* child : {&reused, &live}) {
    child->kill_tree();
    ASSERT_TRUE(child->wait());
  }
}

}  // namespace
}  // namespace tarn::bots::claude
