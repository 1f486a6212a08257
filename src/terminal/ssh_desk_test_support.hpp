#pragma once
// A desktop's records of one SSH host with a registered checkout on it, for
// tests that run terminals on a host through the real tarn-server.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/test_repos.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_projects.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"
#include "support/recording_sinks.hpp"
#include "terminal/output_channels.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal::ssh_desk {

namespace fs = std::filesystem;
namespace sc = remote::server_connection;
using namespace std::chrono_literals;

/// The tests' quick link timings, but with the time a loaded machine under
/// the sanitizers takes to start a server or answer among busy terminals
/// (still far inside the product's request deadline), and the product's
/// pings: a desk's busy link whose reader waits on a slow screen a second is
/// not lost.
inline sc::LinkTimings desk_timings() {
  auto timings = remote::test_hosts::fast_timings();
  timings.hello_timeout = 60s;
  timings.request_deadline = 60s;
  timings.ping_interval = sc::LinkTimings{}.ping_interval;
  timings.silence_limit = sc::LinkTimings{}.silence_limit;
  return timings;
}

/// The host saved as "Box", a repository on it registered as a checkout, and
/// `worktree` naming that checkout; the remote links end with the desk.
struct HostDesk {
  std::unique_ptr<remote::test_hosts::TestHost> held;
  remote::test_hosts::TestHost& host = *held;
  fs::path home = test_support::make_temp_dir("ssh-terminal-home");
  std::shared_ptr<persistence::AppDatabase> db = testing_support::open_test_database(home / "app.db");
  std::shared_ptr<remote::RemoteState> state =
      std::make_shared<remote::RemoteState>(home, db, host.registry.resource_folder, host.registry.timings);
  std::string worktree;
  remote::RemoteHost saved_host;
  std::shared_ptr<sc::ConnectionSlot> slot;

  /// The host is a shell host unless given. A host that cannot be reached or
  /// inspected fails the test and leaves `worktree` empty.
  explicit HostDesk(std::unique_ptr<remote::test_hosts::TestHost> made =
                        std::make_unique<remote::test_hosts::ShellHost>(desk_timings(), remote::test_hosts::real_builds()))
      : held(std::move(made)) {
    register_checkout();
  }
  ~HostDesk() { remote::shutdown_remote(*state); }

  /// A manager of this desk's records that reaches its host.
  std::shared_ptr<TerminalManager> manager(test_support::TestApp& app) {
    auto made = testing_support::make_manager(app, std::make_shared<OutputChannels>(), std::nullopt, db);
    made->set_remote_registry(state);
    return made;
  }
  /// The ids of the terminals the host runs.
  std::vector<std::string> host_terminals() {
    if (!slot) return {"(no link)"};
    return sc::send_request(*slot, remote_wire::Request{remote_wire::request::TerminalList{}}).value_or(
        std::vector<std::string>{"(no answer)"});
  }

 private:
  void register_checkout() {
    auto saved = remote::registry::save_host(state->registry, std::nullopt, "Box", host.alias(), std::nullopt);
    ASSERT_TRUE(saved);
    saved_host = *saved;
    auto found = remote::host_slot(*state, *saved);
    ASSERT_TRUE(found);
    slot = *found;
    // The server is installed and started before the first request: a
    // request's deadline counts from its call, and on a loaded machine the
    // install alone can outlast the tests' deadline.
    auto connected = sc::connect_now(*slot);
    ASSERT_TRUE(connected) << sc::fmt_connection_error(connected.error());
    const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "proj"));
    auto inspected =
        sc::call<remote_wire::RemoteCheckout>(*slot, remote_wire::Request{remote_wire::request::Inspect{repo.string()}});
    ASSERT_TRUE(inspected) << sc::fmt_connection_error(inspected.error());
    auto checkout = remote::save_checkout(*state, *saved, *inspected, {});
    ASSERT_TRUE(checkout) << checkout.error();
    worktree = remote::ssh_worktree_id(checkout->id);
  }
};

/// A private sshd whose first link uploads the real server, with the link's
/// own ping interval and silence limit, and its stall limit when given.
inline std::unique_ptr<remote::test_hosts::SshdHost> start_real_host(sc::Millis ping, sc::Millis silence,
                                                              std::optional<sc::Millis> stall = std::nullopt) {
  auto timings = remote::test_hosts::fast_timings();
  timings.hello_timeout = 60s;
  timings.request_deadline = 120s;
  timings.ping_interval = ping;
  timings.silence_limit = silence;
  if (stall) timings.stall_limit = *stall;
  return remote::test_hosts::SshdHost::start(timings, remote::test_hosts::real_builds());
}


}  // namespace tarn::terminal::ssh_desk
