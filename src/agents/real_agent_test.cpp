// The real agent programs (pinned in tests/real_agents, installed by
// scripts/setup) accept what Tarn's installation writes: each runs one turn
// against the local fake model server inside a Tarn terminal, and the
// terminal's status reaches Done through the relay and hub.
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "agents/hook_hub.hpp"
#include "core/agents/hook_install.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/model_server.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::agents {
namespace {

using namespace std::chrono_literals;
using namespace terminal::testing_support;
namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace ta = tarn_core::agents;
using test_support::ModelServer;

const fs::path kModules = fs::path(TARN_SOURCE_DIR) / "tests/real_agents/node_modules";

struct RealCase {
  ta::HarnessId harness;
  const char* program;
  const char* executable;  // below node_modules: the native program, as no install script ran
  const char* command;
  const char* codex_user_config = "";  // put before the fake model's settings
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.program; }

class RealAgentTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealAgentTest, OneTurnReachesDoneThroughTarnsOwnInstall) {
  const RealCase c = GetParam();
  if (!fs::exists(kModules / c.executable)) GTEST_SKIP() << "scripts/setup installs the real " << c.program;
  ModelServer model;
  ASSERT_GT(model.port(), 0);

  test_support::FakePrograms bin(std::getenv("PATH"));
  bin.link(c.program, kModules / c.executable);
  // Codex's sandbox helper refuses folders below the system temp folder.
  const fs::path codex_home = test_support::binary_dir() / fmt::format("real-codex-{}", ::getpid());
  fs::remove_all(codex_home);
  test_support::ScopedEnv codex_env("CODEX_HOME", codex_home.c_str());
  test_support::ScopedEnv anthropic_url("ANTHROPIC_BASE_URL", model.url().c_str());
  test_support::ScopedEnv anthropic_key("ANTHROPIC_API_KEY", "x");
  test_support::ScopedEnv quiet("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  test_support::ScopedEnv fake_key("TARN_FAKE_MODEL_KEY", "x");
  test_support::ScopedEnv models("OPENCODE_DISABLE_MODELS_FETCH", "1");

  const std::string url = model.url() + "/v1";
  test_support::write_file(codex_home / "config.toml", c.codex_user_config + model.codex_config());
  const fs::path opencode = std::getenv("OPENCODE_CONFIG_DIR");
  test_support::write_file(opencode / "opencode.json",
                           json::write_pretty(*json::parse(
                               R"({"model": "fake/fake-model", "provider": {"fake": {"npm": "@ai-sdk/openai-compatible",
                               "name": "Fake", "options": {"baseURL": ")" + url + R"(", "apiKey": "x"},
                               "models": {"fake-model": {"name": "Fake"}}}}})")));
  test_support::write_file(opencode / "package-lock.json", "{\"lockfileVersion\": 3, \"packages\": {}}\n");
  fs::create_directories(opencode / "node_modules");

  const fs::path relay = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";
  ta::hook_files::forget_agent_versions();
  const ta::HookTargets targets =
      ta::hook_targets::discover_hook_targets(std::getenv("HOME"), std::getenv("TARN_HOME"), relay.string());
  auto installed = ta::hook_install::install_harness_hooks(targets, c.harness);
  ASSERT_TRUE(installed) << installed.error().message();
  ASSERT_EQ(installed->state, ta::HookInstallState::Installed) << installed->detail.value_or("");

  test_support::TestApp app;
  auto hub = HookHub::start(test_support::make_temp_dir("hub"));
  ASSERT_TRUE(hub->status().listening);
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  terminal::ManagerOptions options;
  options.configured_shell = [] { return std::optional<std::string>("/bin/sh"); };
  options.sink = std::make_shared<terminal::AppEventSink>(app.handle, std::make_shared<terminal::OutputChannels>());
  options.version = "test";
  options.hub = hub;
  auto manager = std::make_shared<terminal::TerminalManager>(std::move(options));
  terminal::testing_support::link_test_team(app, *manager);

  const fs::path worktree = test_support::make_temp_dir("wt");
  auto info = manager->create_terminal(worktree.string(), (bin.folder() / c.program).string() + " " + c.command, 120, 30,
                                       terminal::MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  const std::string id = info->id;
  const bool done = eventually([&] {
    auto seen = terminal::testing_support::agent_statuses_of(app.events, id);
    return std::find(seen.begin(), seen.end(), "done") != seen.end();
  }, 60s);
  EXPECT_TRUE(done) << fmt::format("statuses: {}", fmt::join(terminal::testing_support::agent_statuses_of(app.events, id), " "));
  const auto seen = terminal::testing_support::agent_statuses_of(app.events, id);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "working"), seen.end()) << fmt::format("{}", fmt::join(seen, " "));

  manager->set_keep_sessions(false);
  manager->drain_at_exit();
  hub->stop();
  fs::remove_all(codex_home);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealAgentTest,
    ::testing::Values(
        RealCase{ta::HarnessId::Claude, "claude", "@anthropic-ai/claude-code-linux-x64/claude", "-p 'Say done.'"},
        RealCase{ta::HarnessId::Codex, "codex", ".bin/codex", "exec --skip-git-repo-check 'Say done.'"},
        // Hooks switched off and trust records written the short ways: Tarn
        // turns the first on and adds its records among the others.
        RealCase{ta::HarnessId::Codex, "codex", ".bin/codex", "exec --skip-git-repo-check 'Say done.'",
                 "# by hand\nfeatures.codex_hooks = false # off for now\n"
                 "hooks = { state = { \"/elsewhere/hooks.json:stop:0:0\" = { trusted_hash = \"sha256:0\" } } }\n\n"},
        // `run` ends right after its last report; the shell stays so that the
        // report is not raced by the end of the agent's process.
        RealCase{ta::HarnessId::Opencode, "opencode", "opencode-linux-x64/bin/opencode", "run 'Say done.'; sleep 8"}),
    [](const auto& info) { return std::string(info.param.program) + (*info.param.codex_user_config ? "_user_layout" : ""); });

}  // namespace
}  // namespace tarn::agents
