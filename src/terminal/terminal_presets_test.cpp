/*
 * Checks the presets' order, count and JSON form with no PATH to search, so installed programs
 * cannot sway the result.
 */
#include "terminal/terminal_presets.hpp"

#include <gtest/gtest.h>

#include "core/json_record.hpp"
#include "support/temp_env.hpp"

namespace tarn::terminal {
namespace {

namespace fs = std::filesystem;
using tarn_core::agents::HarnessId;

TEST(TerminalPresets, ShellFirstThenEveryAgentWhateverIsInstalled) {
  test_support::ScopedEnv no_path("PATH", nullptr);
  const auto presets = agent_presets();
  // The shell plus four harnesses; the assert ends the test here, before the indexing below could
  // run past a shorter list.
  ASSERT_EQ(presets.size(), 5u);
  // Exact text, so renamed or reordered fields fail too.
  EXPECT_EQ(tarn_core::json::to_json(presets[0]),
            R"({"id":"shell","label":"Shell","command":null,"yolo":null,"harness":null,"kind":"shell"})");
  EXPECT_EQ(tarn_core::json::to_json(presets[1]),
            R"({"id":"claude","label":"Claude Code","command":"claude","yolo":"--dangerously-skip-permissions",)"
            R"("harness":"claude","kind":"agent"})");
  EXPECT_EQ(presets[4].label, "OMP");
  EXPECT_EQ(presets[4].yolo, "--auto-approve");
}

}  // namespace
}  // namespace tarn::terminal
