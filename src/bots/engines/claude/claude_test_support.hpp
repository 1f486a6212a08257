#pragma once
// The pinned Claude Code of tests/real_agents on PATH as "claude", pointed at
// the local fake model server, and a bots root for the engine to run in.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bots/engines/claude/claude_cli.hpp"
#include "bots/store/bot_folder.hpp"
#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/model_server.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::claude::testing {

inline const std::filesystem::path kClaudeProgram =
    test_support::source_dir() / "tests/real_agents/node_modules/@anthropic-ai/claude-code-linux-x64/claude";

/// Each line of `text` that is JSON, in order: what the fake model recorded.
inline std::vector<tarn_core::json::Value> json_lines(std::string_view text) {
  std::vector<tarn_core::json::Value> values;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string_view::npos; at = end + 1) {
    if (auto value = tarn_core::json::parse(text.substr(at, end - at))) values.push_back(std::move(*value));
  }
  return values;
}

/// Collects the deltas of a turn; safe to read from another thread.
class CollectedDeltas final : public DeltaSink {
 public:
  void delta(std::string_view text) override {
    std::lock_guard lock(mutex_);
    pieces_.emplace_back(text);
  }
  std::vector<std::string> pieces() const {
    std::lock_guard lock(mutex_);
    return pieces_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> pieces_;
};

struct RealClaude {
  explicit RealClaude(std::vector<std::string> server_options = {})
      : model(std::move(server_options)),
        url("ANTHROPIC_BASE_URL", model.url().c_str()),
        key("ANTHROPIC_API_KEY", "x"),
        quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1") {
    // The real program is part of the test: missing, the test fails.
    EXPECT_TRUE(std::filesystem::exists(kClaudeProgram)) << "run npm install in tests/real_agents";
    EXPECT_GT(model.port(), 0);
    bin.link("claude", kClaudeProgram);
    // A turn answers only for a bot that exists.
    EXPECT_TRUE(ensure_bot_folder(root, "lia"));
  }

  /// An engine over this bots root; `limit` shortens the time limit.
  ClaudeCli engine(std::chrono::milliseconds limit = std::chrono::milliseconds(120'000)) const {
    return ClaudeCli(ClaudeCliOptions{.home = std::getenv("HOME"), .bots_root = root, .time_limit = limit});
  }

  test_support::ModelServer model;
  test_support::FakePrograms bin;
  test_support::ScopedEnv url;
  test_support::ScopedEnv key;
  test_support::ScopedEnv quiet;
  std::filesystem::path root = test_support::make_temp_dir("bots");
};

}  // namespace tarn::bots::claude::testing
