// A fake agent in a real terminal reports through the real relay and hub,
// and the terminal's status follows in `agent-status-changed` events.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/agents/harness.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::agents {

using tarn_core::agents::HarnessId;

using tarn_core::agents::HookHub;
using tarn_core::agents::HookEvent;
namespace {

using namespace std::chrono_literals;
using namespace terminal::testing_support;
namespace fs = std::filesystem;
namespace json = tarn_core::json;

// Puts the relay where the fake agent of `kind` looks for its hook commands,
// as the hook installation writes it for the real program.
std::optional<test_support::ScopedEnv> install_hooks(std::string_view kind) {
  const fs::path relay = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";
  // The single quotes keep a relay path with spaces in one piece when a shell reads the command.
  const std::string command = "'" + relay.string() + "' --agent-hook " + std::string(kind);
  // These two fakes take the command from an environment variable. The caller must hold the
  // returned `ScopedEnv` for as long as the agent needs the variable.
  if (kind == "opencode" || kind == "omp") {
    return std::make_optional<test_support::ScopedEnv>("TARN_FAKE_AGENT_HOOK", command.c_str());
  }
  json::Object hooks;
  for (const char* event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "Notification",
                            "PostToolUse", "Stop", "SessionEnd"}) {
    // Each event gets the nested form of the settings file: a list of groups, each with a list of
    // commands. The same relay command serves all eight events.
    hooks.append(event, json::Array{json::Object{
                            {"hooks", json::Array{json::Object{{"type", "command"}, {"command", command}}}}}});
  }
  // The variable for the chosen kind, `CLAUDE_CONFIG_DIR` or `CODEX_HOME`, must be set before this
  // call.
  const fs::path file = kind == "claude" ? fs::path(std::getenv("CLAUDE_CONFIG_DIR")) / "settings.json"
                                         : fs::path(std::getenv("CODEX_HOME")) / "hooks.json";
  test_support::write_file(file, json::write(json::Value(json::Object{{"hooks", std::move(hooks)}})));
  return std::nullopt;
}

struct AgentCase {
  const char* kind;
  bool through_daemon;
};

// GoogleTest finds this by argument lookup and uses it to print the parameter in a failure.
void PrintTo(const AgentCase& c, std::ostream* os) { *os << c.kind << (c.through_daemon ? " through the daemon" : ""); }

class AgentTerminalTest : public ::testing::TestWithParam<AgentCase> {};

TEST_P(AgentTerminalTest, FakeAgentMovesTheStatusThroughTheRelay) {
  const std::string kind = GetParam().kind;
  const bool through_daemon = GetParam().through_daemon;
  // Declared first and so destroyed last: the daemon outlives the manager that talks to it.
  std::optional<pty_daemon::testing_support::LocalDaemon> daemon;
  if (through_daemon) daemon.emplace();
  test_support::TestApp app;
  auto hub = HookHub::start(test_support::make_temp_dir("hub"));
  ASSERT_TRUE(hub->status().listening);
  // The hooks must be in place before the terminal starts the agent. The variable keeps the
  // environment entry of opencode and omp alive to the end of the test.
  const auto plugin_env = install_hooks(kind);

  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  terminal::ManagerOptions options;
  if (daemon) {
    auto host = std::make_shared<terminal::daemon_host::DaemonHost>();
    host->folder = daemon->folder();
    host->enabled = [] { return true; };
    options.daemon = host;
  }
  // A fixed shell keeps the test independent of the user's own.
  options.configured_shell = [] { return std::optional<std::string>("/bin/sh"); };
  options.sink = std::make_shared<terminal::AppEventSink>(app.handle, std::make_shared<terminal::OutputChannels>());
  options.version = "test";
  options.hub = hub;
  auto manager = std::make_shared<terminal::TerminalManager>(std::move(options));
  terminal::testing_support::link_test_team(app, *manager);

  const fs::path fake = test_support::source_dir() / "tests/fakes" / kind;
  auto info = manager->create_terminal(test_support::make_temp_dir("wt").string(), fake.string() + " 'fix it'", 80, 24,
                                       terminal::MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  // The harness is already known from the command line, before the test waits for any status.
  EXPECT_EQ(info->harness, tarn_core::agents::harness::parse_harness_id(kind));
  const std::string id = info->id;

  // Compares only the newest status, so one that passes quickly can be missed. That is why
  // "working" is looked up in the whole list below.
  auto reached = [&](std::string_view status) {
    return eventually([&] {
      auto seen = terminal::testing_support::agent_statuses_of(app.events, id);
      return !seen.empty() && seen.back() == status;
    }, 20s);
  };
  ASSERT_TRUE(reached("needsYou")) << fmt::format("{}", fmt::join(terminal::testing_support::agent_statuses_of(app.events, id), " "));
  EXPECT_EQ(manager->session_info(id)->agent_status, AgentStatus::NeedsYou);
  // Answers the permission prompt at which the fake agent waits.
  ASSERT_TRUE(manager->write_input(id, "y\r"));
  ASSERT_TRUE(reached("done")) << fmt::format("{}", fmt::join(terminal::testing_support::agent_statuses_of(app.events, id), " "));
  const auto seen = terminal::testing_support::agent_statuses_of(app.events, id);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "working"), seen.end());

  // Looking at the terminal turns Done into Idle; the session's end clears the agent.
  ASSERT_TRUE(manager->mark_agent_seen(id));
  ASSERT_TRUE(reached("idle"));
  ASSERT_TRUE(manager->write_input(id, "\r"));
  ASSERT_TRUE(reached("null"));

  if (through_daemon) {
    // A working agent keeps its terminal awake.
    ASSERT_TRUE(hub->route_hook_request(id, HookEvent{HarnessId::Claude, *json::parse(R"({"hook_event_name":"UserPromptSubmit"})")}));
    ASSERT_TRUE(reached("working"));
    // Hibernation must be refused while the status is Working.
    EXPECT_EQ(manager->hibernate_session(id).error().message(), "the agent is working in this terminal");
  }

  // The hub stops last, after the terminals that report to it have been drained.
  manager->set_keep_sessions(false);
  manager->drain_at_exit();
  hub->stop();
}

INSTANTIATE_TEST_SUITE_P(Agents, AgentTerminalTest,
                         ::testing::Values(AgentCase{"claude", false}, AgentCase{"claude", true}, AgentCase{"codex", false},
                                           AgentCase{"opencode", false}, AgentCase{"omp", false}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the printed form with its spaces cannot serve: the second
                           // case becomes "claude_daemon".
                           return std::string(info.param.kind) + (info.param.through_daemon ? "_daemon" : "_in_process");
                         });

}  // namespace
}  // namespace tarn::agents
