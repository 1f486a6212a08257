// Drafting with the real agent programs (installed by scripts/setup under
// tests/real_agents), offline against the fake model server: the fixed
// arguments and the prompt on standard input work with them as they are.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/changes/commit_message_draft.hpp"
#include "core/test_repos.hpp"
#include "support/fake_programs.hpp"
#include "support/model_server.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;
using test_support::ModelServer;

const fs::path kModules = fs::path(TARN_SOURCE_DIR) / "tests/real_agents/node_modules";

// A staged change and a PATH whose only agent is the real `program`.
struct RealDraft {
  fs::path root = test_support::make_temp_dir("realdraft");
  fs::path repo = test_repos::make_repo(root / "repo");
  test_support::FakePrograms bin{std::getenv("PATH")};

  RealDraft(const char* program, const fs::path& executable) {
    bin.link(program, executable);
    test_repos::write(repo / "README.md", "hello\nworld\n");
    test_repos::git(repo, {"add", "README.md"});
  }
};

TEST(RealDraft, ClaudeCodeDraftsFromThePromptOnItsInput) {
  const fs::path claude = kModules / "@anthropic-ai/claude-code-linux-x64/claude";
  if (!fs::exists(claude)) GTEST_SKIP() << "scripts/setup installs the real claude";
  ModelServer model;
  ASSERT_GT(model.port(), 0);
  RealDraft d("claude", claude);
  test_support::ScopedEnv url("ANTHROPIC_BASE_URL", model.url().c_str());
  test_support::ScopedEnv key("ANTHROPIC_API_KEY", "x");
  test_support::ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  auto drafted = draft_commit_message(d.repo, CommitMessageAgent::Auto, kPlainStyle);
  ASSERT_TRUE(drafted) << drafted.error().message();
  // The fake model answers "Done."; the trailing period goes.
  EXPECT_EQ(*drafted, (DraftedMessage{"Done", "", "Claude Code"}));
}

TEST(RealDraft, CodexDraftsFromThePromptOnItsInput) {
  const fs::path codex = kModules / ".bin/codex";
  if (!fs::exists(codex)) GTEST_SKIP() << "scripts/setup installs the real codex";
  ModelServer model;
  ASSERT_GT(model.port(), 0);
  RealDraft d("codex", fs::canonical(codex));
  // Codex's sandbox helper refuses folders below the system temp folder.
  const fs::path home = test_support::binary_dir() / fmt::format("real-draft-codex-{}", ::getpid());
  fs::remove_all(home);
  test_repos::write(home / "config.toml", model.codex_config());
  test_support::ScopedEnv codex_home("CODEX_HOME", home.c_str());
  test_support::ScopedEnv key("TARN_FAKE_MODEL_KEY", "x");
  auto drafted = draft_commit_message(d.repo, CommitMessageAgent::Codex, kPlainStyle);
  fs::remove_all(home);
  ASSERT_TRUE(drafted) << drafted.error().message();
  EXPECT_EQ(*drafted, (DraftedMessage{"Done", "", "Codex"}));
}

}  // namespace
}  // namespace tarn_core::changes
