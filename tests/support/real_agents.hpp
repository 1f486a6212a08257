#pragma once
// The agent programs pinned in tests/real_agents (scripts/setup installs
// them): their native programs, as no install script ran.

#include <filesystem>

#include "support/temp_env.hpp"

namespace test_support {

inline std::filesystem::path real_agent_modules() { return source_dir() / "tests/real_agents/node_modules"; }

inline std::filesystem::path real_claude() {
  return real_agent_modules() / "@anthropic-ai/claude-code-linux-x64/claude";
}

inline std::filesystem::path real_codex() { return real_agent_modules() / ".bin/codex"; }

}  // namespace test_support
