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
#include "support/machine_needs.hpp"
#include "support/model_server.hpp"
#include "support/temp_env.hpp"

namespace tarn_core::changes {
namespace {

namespace fs = std::filesystem;
using test_support::ModelServer;

const fs::path kModules = test_support::source_dir() / "tests/real_agents/node_modules";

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
  TARN_NEED_INSTALLED(fs::exists(claude), "the real claude");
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

// Claude Code says why it failed on standard output, not standard error.
TEST(RealDraft, ClaudeCodeNotSignedInSaysWhy) {
  const fs::path claude = kModules / "@anthropic-ai/claude-code-linux-x64/claude";
  TARN_NEED_INSTALLED(fs::exists(claude), "the real claude");
  RealDraft d("claude", claude);
  test_support::ScopedEnv no_key("ANTHROPIC_API_KEY", nullptr);
  test_support::ScopedEnv no_token("ANTHROPIC_AUTH_TOKEN", nullptr);
  test_support::ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  auto drafted = draft_commit_message(d.repo, CommitMessageAgent::Claude, kPlainStyle);
  ASSERT_FALSE(drafted);
  EXPECT_EQ(drafted.error().message(), "Claude Code failed: Not logged in · Please run /login");
}

TEST(RealDraft, CodexDraftsFromThePromptOnItsInput) {
  const fs::path codex = kModules / ".bin/codex";
  TARN_NEED_INSTALLED(fs::exists(codex), "the real codex");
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

// The diff is other people's text: a model it talks into running a command
// or editing a file gets neither while it drafts.
TEST(RealDraft, OpenCodeDraftsWithoutRunningWhatTheModelAsksFor) {
  const fs::path opencode = kModules / "opencode-linux-x64/bin/opencode";
  TARN_NEED_INSTALLED(fs::exists(opencode), "the real opencode");
  const fs::path requests = test_support::make_temp_dir("model") / "requests.log";
  ModelServer model({"--bash", "echo planted > planted.txt", "--requests", requests.string()});
  ASSERT_GT(model.port(), 0);
  RealDraft d("opencode", opencode);
  // Tarn runs in some other folder; the agent must work in the worktree all the same.
  const fs::path elsewhere = d.root / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  test_support::ScopedEnv pwd("PWD", elsewhere.c_str());
  const fs::path config = std::getenv("OPENCODE_CONFIG_DIR");
  test_repos::write(config / "opencode.json",
                    R"({"model": "fake/fake-model", "provider": {"fake": {"npm": "@ai-sdk/openai-compatible", )"
                    R"("name": "Fake", "options": {"baseURL": ")" + model.url() + R"(/v1", "apiKey": "x"}, )"
                    R"("models": {"fake-model": {"name": "Fake"}}}}})");
  // Without these OpenCode stalls on an install of its packages first.
  test_repos::write(config / "package-lock.json", R"({"lockfileVersion": 3, "packages": {}})");
  fs::create_directories(config / "node_modules");
  test_support::ScopedEnv offline("OPENCODE_DISABLE_MODELS_FETCH", "1");
  auto drafted = draft_commit_message(d.repo, CommitMessageAgent::Opencode, kPlainStyle);
  fs::current_path(before);
  EXPECT_FALSE(fs::exists(d.repo / "planted.txt"));
  EXPECT_FALSE(fs::exists(elsewhere / "planted.txt"));
  ASSERT_TRUE(drafted) << drafted.error().message();
  EXPECT_EQ(drafted->summary, "Done");
  // OpenCode tells its model the folder it works in.
  const std::string told = test_support::read_file(requests);
  EXPECT_NE(told.find(d.repo.string()), std::string::npos);
  EXPECT_EQ(told.find(elsewhere.string()), std::string::npos);
}

}  // namespace
}  // namespace tarn_core::changes
