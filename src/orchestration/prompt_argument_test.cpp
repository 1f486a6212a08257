#include "orchestration/prompt_argument.hpp"

#include <gtest/gtest.h>

namespace tarn::orchestration {
namespace {

TEST(PromptArgument, PosixShellsPrintTheFileOthersReadTheSentence) {
  const auto bash = agent_prompt_argument("/usr/bin/bash", "/tmp/p/prompt-1.md", "fix the build");
  EXPECT_EQ(bash.argument, "\"$(cat /tmp/p/prompt-1.md)\"");
  EXPECT_EQ(bash.text, "fix the build");
  EXPECT_FALSE(bash.instruction);

  const auto fish = agent_prompt_argument("/usr/local/bin/fish", "/tmp/it's/p.md", "x");
  EXPECT_EQ(fish.argument, "\"$(cat '/tmp/it'\\''s/p.md')\"");

  // The name is read after either separator, a final ".exe" (in that case
  // only) cut before it is lowered.
  const struct {
    const char* shell;
    bool substitutes;
  } names[] = {
      {"C:\\tools\\bash.exe", true}, {"/bin/BASH", true},       {"C:\\Git\\bin\\Sh.exe", true},
      {"/opt/Zsh.EXE", false},       {"C:\\BASH.EXE", false}, {"/usr/bin/bash.exe.exe", false},
  };
  for (const auto& c : names) {
    EXPECT_EQ(agent_prompt_argument(std::string(c.shell), "/tmp/p.md", "x").instruction, !c.substitutes) << c.shell;
  }

  const auto nu = agent_prompt_argument("/usr/bin/nu", "/tmp/p.md", "x");
  EXPECT_EQ(nu.argument, "'Read /tmp/p.md and follow the instructions in it.'");
  EXPECT_EQ(nu.text, "Read /tmp/p.md and follow the instructions in it.");
  EXPECT_TRUE(nu.instruction);
  // A path with a space stands unquoted inside the sentence; the sentence is one word.
  EXPECT_EQ(agent_prompt_argument("/bin/csh", "/tmp/a b.md", "x").argument,
            "'Read /tmp/a b.md and follow the instructions in it.'");
}

}  // namespace
}  // namespace tarn::orchestration
