/*
 * Calls handle_request inside the test process and compares whole outcomes as JSON text, which
 * pins both the failure kind and the message. Two sets of host services stand behind the calls:
 * the unavailable ones, and a stub whose hub seems to run. HOME, SHELL and PATH are replaced for
 * the length of a scope, since the code under test reads them anew on each call.
 */
#include "server/request_handler.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/json_record.hpp"
#include "server/host_services.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_env.hpp"

namespace tarn_server {
namespace {

namespace fs = std::filesystem;
namespace wire = remote_wire;
namespace req = remote_wire::request;
using tarn_core::agents::HarnessId;

// The host services as far as the handler reads them: a hub that runs.
class RunningHub final : public HostServices {
 public:
  void start_hook_hub(const fs::path&, Link&) override {}
  // ensure_agent only asks whether a socket path is set, so nothing has to listen on this one.
  HubInfo hub_info() const override { return {fs::path("/run/hub.sock"), std::nullopt, "token"}; }
  void complete_tool_call(const wire::Uuid&, std::uint32_t, tarn_core::json::Value) override {}
  void watch_worktree(ControlReceiver, std::string, Link&, std::uint32_t) override {}
  void attach_terminal(ControlReceiver, std::shared_ptr<InputLane>, wire::message::TerminalAttach, Link&,
                       std::uint32_t) override {}
  void open_tunnel(ControlReceiver, std::uint16_t, Link&, std::uint32_t) override {}
  // The terminal calls answer with plain success, so a refusal seen through this stub must come
  // from handle_request itself.
  wire::Outcome terminal_create(const req::TerminalCreate&) override { return wire::OkValue{}; }
  wire::Outcome terminal_kill(const req::TerminalKill&) override { return wire::OkValue{}; }
  wire::Outcome terminal_list() override { return wire::OkValue{}; }
  std::expected<std::vector<std::uint16_t>, std::string> worktree_ports(const fs::path&) override { return {}; }
  int run_pty_daemon(const fs::path&) override { return 0; }
  bool deliver_hook_to_daemon(const std::string&, const std::string&, const std::string&) override { return false; }
};

std::string outcome_text(const wire::Outcome& outcome) { return tarn_core::json::to_json(outcome); }

TEST(RequestHandler, EnsureAgentNeedsTheHubTheProgramAndAPrivateStateFolder) {
  const fs::path home = test_support::make_temp_dir("agent-home");
  test_support::ScopedEnv home_env("HOME", home.c_str());
  test_support::FakePrograms programs;
  // Only claude is linked, so the request for omp below finds no program and stops there.
  programs.link("claude");
  auto unavailable = make_unavailable_host_services();
  // claude is on PATH and HOME is set, which leaves the hub as the check that fails.
  EXPECT_EQ(outcome_text(handle_request(req::EnsureAgent{HarnessId::Claude}, *unavailable)),
            R"({"Err":{"kind":"internal","message":"Agent hooks are unavailable on the host."}})");
  RunningHub hub;
  EXPECT_EQ(outcome_text(handle_request(req::EnsureAgent{HarnessId::Omp}, hub)),
            R"({"Err":{"kind":"changeRefused","message":"omp is not installed on the selected SSH host."}})");
  EXPECT_EQ(outcome_text(handle_request(req::EnsureAgent{HarnessId::Claude}, hub)), R"({"Ok":null})");
  // ensure_agent creates the lock file and does not remove it, so it is still there after a
  // successful installation.
  EXPECT_TRUE(fs::exists(home / ".tarn-server" / "hook-ownership.lock"));
  // The same request succeeded a moment ago. It fails now because the state folder's permissions
  // are checked on each request and not only when the folder is made.
  fs::permissions(home / ".tarn-server", fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(outcome_text(handle_request(req::EnsureAgent{HarnessId::Claude}, hub)),
            R"({"Err":{"kind":"changeRefused","message":"the server state directory must be private"}})");
}

TEST(RequestHandler, TerminalRequestsGoToTheHostServicesAfterTheSizeCheck) {
  auto unavailable = make_unavailable_host_services();
  // 80 columns by 24 rows pass the size check, so the answer that follows comes from the host
  // services.
  const req::TerminalCreate create{"s1", "/", "", {}, {}, 80, 24};
  EXPECT_EQ(outcome_text(handle_request(create, *unavailable)),
            R"({"Err":{"kind":"internal","message":"the terminal daemon did not start"}})");
  // Without a daemon there is no terminal to end and none to list, and both requests succeed.
  EXPECT_EQ(outcome_text(handle_request(req::TerminalKill{"s1"}, *unavailable)), R"({"Ok":null})");
  EXPECT_EQ(outcome_text(handle_request(req::TerminalList{}, *unavailable)), R"({"Ok":[]})");
  RunningHub hub;
  req::TerminalCreate narrow = create;
  // The stub would answer this with success, so the refusal shows that the size is checked before
  // the call is handed on.
  narrow.cols = 0;
  EXPECT_EQ(outcome_text(handle_request(narrow, hub)),
            R"({"Err":{"kind":"changeRefused","message":"Terminal size must be above zero."}})");
}

TEST(RequestHandler, TheDefaultShellAndProgramsOnPath) {
  {
    // A SHELL that is set but empty counts as missing. The inner scope gives the variable back
    // before the next value is set.
    test_support::ScopedEnv shell("SHELL", "");
    EXPECT_EQ(default_shell(), "/bin/sh");
  }
  test_support::ScopedEnv shell("SHELL", "/bin/zsh");
  EXPECT_EQ(default_shell(), "/bin/zsh");
  test_support::FakePrograms programs;
  programs.script("tool", "#!/bin/sh\n");
  // This file is regular and lies in a folder of PATH but has no execute bit, so it tests the mode
  // check and not the search.
  test_support::write_file(programs.folder() / "plain", "");
  EXPECT_TRUE(program_on_path("tool"));
  EXPECT_FALSE(program_on_path("plain"));
  // A null value takes PATH away altogether; the tool is still in its folder but can no longer be
  // found.
  test_support::ScopedEnv no_path("PATH", nullptr);
  EXPECT_FALSE(program_on_path("tool"));
}

}  // namespace
}  // namespace tarn_server
