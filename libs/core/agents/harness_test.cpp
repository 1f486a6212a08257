/*
 * Checks that an agent kind is recognised from an identifier, a program path, a command line and a
 * process's argv, and what its resume arguments and JSON form are. The lookups answer an empty
 * optional for anything unknown, so refusals are compared with nullopt. Identifier lookup ignores
 * ASCII case while the JSON reader is exact, and the two are tested apart for that reason.
 */
#include "core/agents/harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn_core::agents {
namespace {

using harness::harness_of_argv;
using harness::harness_of_command;
using harness::harness_of_program;
using harness::parse_harness_id;

TEST(Harness, ParsesIdentifiersIgnoringAsciiCaseOnly) {
  EXPECT_EQ(parse_harness_id("Claude"), HarnessId::Claude);
  EXPECT_EQ(parse_harness_id("OMP"), HarnessId::Omp);
  EXPECT_EQ(parse_harness_id("OpenCode"), HarnessId::Opencode);
  // The whole text has to match, so one trailing space or line break is enough to refuse it.
  for (const char* refused : {"open code", "claude\n", "", "claude-code", "claude "}) {
    EXPECT_FALSE(parse_harness_id(refused)) << refused;
  }
}

TEST(Harness, RecognisesProgramsCommandsAndProcesses) {
  struct Case {
    std::string_view path;
    std::optional<HarnessId> kind;
  };
  // `claude.exe` loses its extension, but the dot of `.claude` leads the name and cuts nothing, so
  // that name stays unknown. `omp-nightly` is compared whole, not by its prefix.
  for (const Case& c : {Case{"/opt/tools/Codex", HarnessId::Codex}, Case{"C:\\bin\\claude.exe", HarnessId::Claude},
                        Case{"/usr/bin/claude/", HarnessId::Claude}, Case{"/usr/bin/omp-nightly", std::nullopt},
                        Case{"/usr/bin/.claude", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(harness_of_program(c.path), c.kind) << c.path;
  }
  EXPECT_EQ(harness_of_command("  claude --resume x"), HarnessId::Claude);
  // Only the first word counts: `env` is not looked through to the program it starts.
  EXPECT_EQ(harness_of_command("env claude"), std::nullopt);
  EXPECT_EQ(harness_of_command("\u00a0codex"), HarnessId::Codex);  // Unicode white space is skipped
  EXPECT_EQ(harness_of_command("   "), std::nullopt);

  using Argv = std::vector<std::string>;
  EXPECT_EQ(harness_of_argv(Argv{"node", "/lib/node_modules/x/claude.js"}), HarnessId::Claude);
  EXPECT_EQ(harness_of_argv(Argv{"node"}), std::nullopt);
  EXPECT_EQ(harness_of_argv(Argv{"python3.12", "omp"}), HarnessId::Omp);
  EXPECT_EQ(harness_of_argv(Argv{"/usr/bin/tarn-ide", "--codex-tui"}), HarnessId::Codex);
  EXPECT_EQ(harness_of_argv(Argv{"/bin/zsh"}), std::nullopt);
  EXPECT_EQ(harness_of_argv(Argv{}), std::nullopt);
}

TEST(Harness, ResumeArgumentsPerKind) {
  EXPECT_EQ(harness::resume_args(HarnessId::Codex, "a1"), (std::array<std::string, 2>{"resume", "a1"}));
  EXPECT_EQ(harness::resume_args(HarnessId::Opencode, "a1"), (std::array<std::string, 2>{"--session", "a1"}));
  EXPECT_EQ(harness::resume_args(HarnessId::Omp, "a1"), (std::array<std::string, 2>{"--resume", "a1"}));
}

TEST(Harness, TheRecordNamesAreExactAndCaseSensitive) {
  // An empty message means the text is read without error. Column 8 is the closing quote of
  // `"Claude"`, the eighth character.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"("claude")", ""},
      {R"({"omp":null})", ""},
      {R"("Claude")", "unknown variant `Claude`, expected one of `claude`, `codex`, `opencode`, `omp` at line 1 column 8"},
      {R"(1)", "expected value at line 1 column 1"},
  };
  for (const auto& [text, message] : rows) {
    auto read = json::from_json<HarnessId>(text);
    EXPECT_EQ(read ? std::string() : read.error().message, message) << text;
  }
  // A parsed value has no text position, so this message ends without a line and column.
  EXPECT_EQ(json::from_value<HarnessId>(json::Value(1)).error().message,
            "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(json::to_json(HarnessId::Opencode), R"("opencode")");
}

}  // namespace
}  // namespace tarn_core::agents
