#include "terminal/launch_line.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_env.hpp"

namespace tarn::terminal {
namespace {

struct LineCase {
  HarnessId harness;
  bool auto_approve;
  std::optional<std::string> arguments;
  std::optional<AgentEffort> effort;
  std::string line;
};

config::LaunchArguments arguments_for(HarnessId harness, std::optional<std::string> text) {
  config::LaunchArguments arguments;
  switch (harness) {
    case HarnessId::Claude: arguments.claude = text; break;
    case HarnessId::Codex: arguments.codex = text; break;
    case HarnessId::Opencode: arguments.opencode = text; break;
    case HarnessId::Omp: arguments.omp = text; break;
  }
  return arguments;
}

TEST(LaunchLine, BuildsProgramFlagEffortAndArguments) {
  const LineCase cases[] = {
      {HarnessId::Claude, true, "  --model opus  ", AgentEffort::High,
       "claude --dangerously-skip-permissions --effort high --model opus"},
      {HarnessId::Codex, false, std::nullopt, AgentEffort::Max, "codex -c model_reasoning_effort=xhigh"},
      {HarnessId::Codex, true, "--model o3", AgentEffort::Low,
       "codex --dangerously-bypass-approvals-and-sandbox -c model_reasoning_effort=low --model o3"},
      {HarnessId::Opencode, false, std::nullopt, AgentEffort::High, "opencode"},
      {HarnessId::Opencode, true, std::nullopt, AgentEffort::Max, "opencode --auto"},
      {HarnessId::Omp, true, "   ", std::nullopt, "omp --auto-approve"},
      {HarnessId::Claude, false, "\u3000--model  opus\u00a0", std::nullopt, "claude --model opus"},
      {HarnessId::Claude, false, std::nullopt, AgentEffort::Max, "claude --effort max"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_launch_line(c.harness, c.auto_approve, arguments_for(c.harness, c.arguments), c.effort), c.line);
  }
}

TEST(LaunchLine, ArgumentsKeepTheirWordsButRunNothingInTheShell) {
  struct Case {
    std::string arguments;
    std::string line;
  };
  const Case cases[] = {
      {R"(--append-system-prompt "be brief" --model opus)", "claude --append-system-prompt 'be brief' --model opus"},
      {"--model opus; rm -rf ~", "claude --model 'opus;' rm -rf '~'"},
      {"--name $(whoami) `id` >out", "claude --name '$(whoami)' '`id`' '>out'"},
      {R"(--tag it\'s 'a b'c "x\"y")", R"(claude --tag 'it'\''s' 'a bc' 'x"y')"},
      {"--open 'unclosed", "claude --open unclosed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_launch_line_default(HarnessId::Claude, false, arguments_for(HarnessId::Claude, c.arguments)), c.line)
        << c.arguments;
  }
}

TEST(LaunchLine, DefaultLineHasNoEffortAndAnEmptyEntryCountsAsNone) {
  for (HarnessId harness : tarn_core::agents::kHarnesses) {
    const std::string without = build_launch_line_default(harness, false, {});
    EXPECT_EQ(without, build_launch_line_default(harness, false, arguments_for(harness, "")));
    EXPECT_EQ(without.find("effort"), std::string::npos);
  }
  EXPECT_EQ(build_launch_line_default(HarnessId::Codex, false, {}), "codex");
}

TEST(LaunchLine, ResumeWordsAreQuotedForTheShell) {
  EXPECT_EQ(resume_words(HarnessId::Codex, "019a-thread"), "resume 019a-thread");
  EXPECT_EQ(resume_words(HarnessId::Opencode, "ses_1"), "--session ses_1");
  EXPECT_EQ(resume_words(HarnessId::Claude, "a b'c"), "--resume 'a b'\\''c'");
  EXPECT_EQ(posix_quote(""), "''");
}

TEST(LaunchLine, AnAgentFoundOnPathIsTypedByItsPath) {
  const auto bin = test_support::make_temp_dir("agent bin");
  for (const char* name : {"claude", "claudex"}) {
    test_support::write_file(bin / name, "#!/bin/sh\n");
    ::chmod((bin / name).c_str(), 0755);
  }
  const test_support::ScopedEnv path("PATH", (bin.string() + ":/usr/bin:/bin").c_str());
  const std::string quoted = posix_quote((bin / "claude").string());
  EXPECT_EQ(with_found_program("claude --model opus"), quoted + " --model opus");
  EXPECT_EQ(with_found_program("  claude"), "  " + quoted);
  // Not an agent's bare name, or an agent not on PATH: typed as given.
  EXPECT_EQ(with_found_program("claudex"), std::nullopt);
  EXPECT_EQ(with_found_program("/opt/claude"), std::nullopt);
  EXPECT_EQ(with_found_program("opencode"), std::nullopt);
  EXPECT_EQ(with_found_program(""), std::nullopt);
}

}  // namespace
}  // namespace tarn::terminal
