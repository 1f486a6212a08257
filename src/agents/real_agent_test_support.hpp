#pragma once
// The real agent programs (pinned in tests/real_agents, installed by
// scripts/setup) pointed at the local fake model server with Tarn's own hooks
// installed, and a desktop (hub, terminal manager, events) to run them in.

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/agents/hook_hub.hpp"
#include "core/agents/hook_install.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/json.hpp"
#include "support/fake_programs.hpp"
#include "support/model_server.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"
#include "terminal/text_delivery.hpp"

namespace tarn::agents::real_agents {

using tarn_core::agents::HookHub;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kModules = test_support::source_dir() / "tests/real_agents/node_modules";

struct RealProgram {
  tarn_core::agents::HarnessId harness;
  const char* program;
  const char* executable;  // below node_modules: the native program, as no install script ran
};

inline constexpr RealProgram kClaude{tarn_core::agents::HarnessId::Claude, "claude",
                                     "@anthropic-ai/claude-code-linux-x64/claude"};
inline constexpr RealProgram kCodex{tarn_core::agents::HarnessId::Codex, "codex", ".bin/codex"};
inline constexpr RealProgram kOpencode{tarn_core::agents::HarnessId::Opencode, "opencode",
                                       "opencode-linux-x64/bin/opencode"};

inline bool program_installed(const RealProgram& p) { return fs::exists(kModules / p.executable); }

/// What every real program reads: the model server, its config folders and
/// Tarn's hooks. `interactive` gives Claude Code the sign-in its interactive
/// mode takes, and the onboarding and trust of `worktree` already done.
class RealAgentEnv {
 public:
  RealAgentEnv(const RealProgram& p, std::vector<std::string> server_options = {}, bool interactive = false,
               const fs::path& worktree = {}, std::string_view codex_user_config = {})
      : program_(p),
        model(std::move(server_options)),
        bin(std::getenv("PATH")),
        // Codex's sandbox helper refuses folders below the system temp folder.
        codex_home_(test_support::binary_dir() / fmt::format("real-codex-{}", ::getpid())),
        codex_env_("CODEX_HOME", codex_home_.c_str()),
        anthropic_url_("ANTHROPIC_BASE_URL", model.url().c_str()),
        anthropic_key_(interactive ? "ANTHROPIC_AUTH_TOKEN" : "ANTHROPIC_API_KEY", "x"),
        quiet_("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"),
        fake_key_("TARN_FAKE_MODEL_KEY", "x"),
        models_("OPENCODE_DISABLE_MODELS_FETCH", "1") {
    namespace json = tarn_core::json;
    namespace ta = tarn_core::agents;
    bin.link(p.program, kModules / p.executable);
    fs::remove_all(codex_home_);
    // The user's own settings go before the fake model's, as a user's file would hold them.
    test_support::write_file(codex_home_ / "config.toml", std::string(codex_user_config) + model.codex_config());
    const std::string url = model.url() + "/v1";
    const fs::path opencode = std::getenv("OPENCODE_CONFIG_DIR");
    test_support::write_file(opencode / "opencode.json",
                             json::write_pretty(*json::parse(
                                 R"({"model": "fake/fake-model", "provider": {"fake": {"npm": "@ai-sdk/openai-compatible",
                                 "name": "Fake", "options": {"baseURL": ")" + url + R"(", "apiKey": "x"},
                                 "models": {"fake-model": {"name": "Fake"}}}}})")));
    test_support::write_file(opencode / "package-lock.json", "{\"lockfileVersion\": 3, \"packages\": {}}\n");
    fs::create_directories(opencode / "node_modules");
    if (interactive) {
      json::Object trust{{"hasTrustDialogAccepted", true}};
      json::Object projects;
      projects.append(worktree.string(), std::move(trust));
      test_support::write_file(fs::path(std::getenv("CLAUDE_CONFIG_DIR")) / ".claude.json",
                               json::write(json::Object{{"hasCompletedOnboarding", true}, {"projects", std::move(projects)}}));
    }

    const fs::path relay = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";
    ta::hook_files::forget_agent_versions();
    const ta::HookTargets targets =
        ta::hook_targets::discover_hook_targets(std::getenv("HOME"), std::getenv("TARN_HOME"), relay.string());
    auto installed = ta::hook_install::install_harness_hooks(targets, p.harness);
    EXPECT_TRUE(installed) << installed.error().message();
    if (installed) {
      EXPECT_EQ(installed->state, ta::HookInstallState::Installed) << installed->detail.value_or("");
    }
  }
  ~RealAgentEnv() { fs::remove_all(codex_home_); }
  RealAgentEnv(const RealAgentEnv&) = delete;
  RealAgentEnv& operator=(const RealAgentEnv&) = delete;

  /// The program on its fake PATH followed by `args`: a terminal command line.
  std::string command(std::string_view args) const {
    return fmt::format("{} {}", (bin.folder() / program_.program).string(), args);
  }

 private:
  RealProgram program_;

 public:
  test_support::ModelServer model;
  test_support::FakePrograms bin;

 private:
  fs::path codex_home_;
  test_support::ScopedEnv codex_env_;
  test_support::ScopedEnv anthropic_url_;
  test_support::ScopedEnv anthropic_key_;
  test_support::ScopedEnv quiet_;
  test_support::ScopedEnv fake_key_;
  test_support::ScopedEnv models_;
};

/// One desktop: a hub in `hub_folder`, a manager as setup wires it (with the
/// daemon and the app database when given) and the events it sent.
struct AgentDesktop {
  AgentDesktop(const fs::path& hub_folder, std::optional<fs::path> daemon_folder = std::nullopt,
               std::shared_ptr<persistence::AppDatabase> db = nullptr)
      : hub(HookHub::start(hub_folder)) {
    EXPECT_TRUE(hub->status().listening);
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    terminal::ManagerOptions options;
    if (daemon_folder) {
      auto host = std::make_shared<terminal::daemon_host::DaemonHost>();
      host->folder = *daemon_folder;
      host->enabled = [] { return true; };
      options.daemon = host;
    }
    options.configured_shell = [] { return std::optional<std::string>("/bin/sh"); };
    options.sink = std::make_shared<terminal::AppEventSink>(app.handle, std::make_shared<terminal::OutputChannels>());
    options.app_db = std::move(db);
    options.version = "test";
    options.hub = hub;
    manager = std::make_shared<terminal::TerminalManager>(std::move(options));
    terminal::testing_support::link_test_team(app, *manager);
  }
  ~AgentDesktop() {
    if (!quit) {
      manager->set_keep_sessions(false);
      manager->drain_at_exit();
      hub->stop();
    }
  }

  /// The person quits with "Keep them running": sessions stay in the daemon, the hub goes.
  void quit_keeping_sessions() {
    manager->set_keep_sessions(true);
    manager->drain_at_exit();
    hub->stop();
    quit = true;
  }

  std::vector<std::string> statuses(const std::string& id) const {
    return terminal::testing_support::agent_statuses_of(app.events, id);
  }
  std::optional<AgentStatus> status(const std::string& id) const {
    auto info = manager->session_info(id);
    return info ? info->agent_status : std::nullopt;
  }
  bool reaches(const std::string& id, AgentStatus wanted, std::chrono::milliseconds limit = 60s) const {
    return terminal::testing_support::eventually([&] { return status(id) == wanted; }, limit);
  }
  std::string screen(const std::string& id) const {
    return terminal::terminal_screen_text(*manager, id).value_or("");
  }

  test_support::TestApp app;
  std::shared_ptr<HookHub> hub;
  std::shared_ptr<terminal::TerminalManager> manager;
  bool quit = false;
};

}  // namespace tarn::agents::real_agents
