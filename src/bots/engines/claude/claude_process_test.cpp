#include "bots/engines/claude/claude_process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/process.hpp"

namespace tarn::bots::claude {
namespace {

namespace process = tarn_core::process;

// The wait status of a real program that ends as `script` makes it end.
int status_of(const std::string& script) {
  auto ran = process::run({.program = "sh", .args = {"-c", script}});
  EXPECT_TRUE(ran) << script;
  return ran ? ran->wait_status : 0;
}

TEST(ClaudeProcess, AnEndBySignalReadsTheSameKilledOrReportedAsBubblewrapReportsIt) {
  struct Case {
    const char* script;
    bool by_signal;
  };
  const std::vector<Case> cases = {
      {"kill -KILL $$", true},
      {"kill -TERM $$", true},
      {"kill -SEGV $$", true},
      // Claude Code itself on SIGHUP, SIGINT and SIGTERM.
      {"exit 129", true},
      {"exit 130", true},
      {"exit 143", true},
      // Bubblewrap, for a program inside that SIGKILL, SIGABRT or SIGSEGV ended.
      {"exit 137", true},
      {"exit 134", true},
      {"exit 139", true},
      {"exit 0", false},
      {"exit 1", false},
      {"exit 128", false},
      {"exit 255", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ended_by_signal(status_of(c.script)), c.by_signal) << c.script;
  }
}

}  // namespace
}  // namespace tarn::bots::claude
