// The orchestration host's steps on a worktree of an SSH host, against the
// real tarn-server installed on a shell host (its commands run here through a
// stand-in ssh).
#include "orchestration/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include "base/events.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "remote/checkouts.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/registry.hpp"
#include "remote/remote_projects.hpp"
#include "remote/remote_request.hpp"
#include "remote/request_checks_for_tests.hpp"
#include "remote/worktree_targets.hpp"
#include "support/recording_sinks.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/worktree_commands.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::orchestration {
namespace {

namespace fs = std::filesystem;

// The whole path runs against a real installed server: a host is saved, a repository on it is
// inspected and saved as a checkout, and a worktree is then made from that checkout. The test ends
// by comparing two separate views of the result, the event sent out and the project's own listing.
TEST(OrchestrationHostOnSsh, AWorkerWorktreeMadeOnTheHostIsShownUnderItsProject) {
  remote::test_hosts::ShellHost host(remote::test_hosts::fast_timings(), remote::test_hosts::real_builds());
  const fs::path home = test_support::make_temp_dir("remote-home");
  test_support::TestApp app;
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  auto db = persistence::open_app_database(home / "app.db");
  ASSERT_TRUE(db);
  auto state = std::make_shared<remote::RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
  // AppOrchestrationHost is built from app.handle alone, so the remote state and the workspace
  // service have to be registered with the app before it is used.
  app.state.manage(state);
  auto service = std::make_shared<workspace::WorkspaceService>(*db, workspace::WorktreesFolderProbe{}, state);
  app.state.manage(service);

  auto saved_host = remote::registry::save_host(state->registry, std::nullopt, "Build box", "shellhost", std::nullopt);
  ASSERT_TRUE(saved_host) << saved_host.error();
  // Canonical resolves any symlink in the temp folder's path, so the host is asked about the
  // repository's real location.
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "team"));
  auto slot = remote::host_slot(*state, *saved_host);
  ASSERT_TRUE(slot) << slot.error();
  // The checkout's details come from the server's own answer here, so a real repository is needed;
  // the next test fills them in by hand.
  auto inspected = remote::server_connection::call<remote_wire::RemoteCheckout>(
      **slot, remote_wire::Request{remote_wire::request::Inspect{repo.string()}});
  ASSERT_TRUE(inspected);
  auto team = remote::save_checkout(*state, *saved_host, *inspected, {});
  ASSERT_TRUE(team) << team.error();

  AppOrchestrationHost orchestration(app.handle);
  // The base is named by the checkout's worktree id, while the event and the listing below go by
  // its project id. The value returned on success is the new worktree's path.
  auto worker = orchestration.create_task_worktree(remote::ssh_worktree_id(team->id), "tarn-task-0a1b2c3d");
  ASSERT_TRUE(worker) << worker.error();

  // The window did not ask for it: it hears which project got the worktree, and that project lists it.
  const std::string project = remote::ssh_project_id(*team);
  std::vector<std::string> told;
  for (const auto& event : app.events.events()) {
    if (event.name == "worktree-created") told.push_back(event.payload_json);
  }
  // Comparing the whole list also fixes the count: a second event, even for the same project,
  // fails the test just as a missing one does.
  EXPECT_EQ(told, std::vector<std::string>{R"({"repoId":")" + project + R"("})"});
  auto listed = workspace::workspace_commands::list_worktrees(*service, project);
  ASSERT_TRUE(listed) << error::display_text(listed.error());
  EXPECT_TRUE(std::ranges::any_of(*listed, [&](const auto& w) { return w.path == *worker; }));
  remote::shutdown_remote(*state);
}

// A turn's baseline asked while the link has all the requests in progress it
// takes waits for room: refused, the changes of that turn would be lost.
TEST(OrchestrationHostOnSsh, ATurnStartedOnABusyLinkWaitsForRoom) {
  // The order carries the test: fill the link with requests that get no answer, make sure the host
  // has them all, let it answer again, and only then ask for the baseline. That request can go out
  // only once a held one gives up.
  remote::test_hosts::ShellHost host;
  const fs::path home = test_support::make_temp_dir("remote-home");
  test_support::TestApp app;
  auto db = persistence::open_app_database(home / "app.db");
  ASSERT_TRUE(db);
  auto state = std::make_shared<remote::RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
  app.state.manage(state);
  auto saved_host = remote::registry::save_host(state->registry, std::nullopt, "Build box", "shellhost", std::nullopt);
  ASSERT_TRUE(saved_host) << saved_host.error();
  const std::string head(40, 'a');
  // The checkout is made up and no repository stands behind it. Its head, forty times the letter
  // a, is the value the baseline has to carry at the end.
  auto team = remote::save_checkout(*state, *saved_host, {"/srv/team", "/srv/team/.git", "1:2", "main", head}, {});
  ASSERT_TRUE(team) << team.error();
  auto slot = remote::host_slot(*state, *saved_host);
  ASSERT_TRUE(slot) << slot.error();
  auto link = remote::server_connection::connection_for_host(**slot, false);
  ASSERT_TRUE(link) << remote::server_connection::fmt_connection_error(link.error());

  // Requests the host holds unanswered until they give up, a second from now.
  host.script("hold-requests\n");
  // One deadline is fixed before the loop and shared, so the held requests run out together,
  // however late their threads start.
  const auto give_up = remote::server_connection::Clock::now() + std::chrono::seconds(1);
  std::vector<std::future<std::expected<tarn_core::json::Value, remote::server_connection::ConnectionError>>> held;
  for (std::size_t i = 0; i < remote::server_connection::kMaxPendingRequests; ++i) {
    // Each call blocks until its deadline, so launch::async is needed to give it a thread; a
    // deferred call would not be sent before get(). The lambda refers to link and give_up, which
    // are declared before held: the futures join their threads when destroyed, so both outlive
    // them even if an ASSERT returns early.
    held.push_back(std::async(std::launch::async, [&] {
      return remote::server_connection::send_and_wait(**link, remote_wire::random_uuid(),
                                                      remote::test_hosts::kill_main(), give_up, {});
    }));
  }
  // Without this wait the baseline could be sent while there is still room, and the test would
  // pass without any waiting having taken place.
  ASSERT_TRUE(remote::test_hosts::wait_for(
      [&] { return host.logged("request").size() == remote::server_connection::kMaxPendingRequests; }));
  // From here the host answers new requests again, the baseline among them. Cleared any sooner, a
  // request that was meant to be held could get an answer.
  host.script("");

  AppOrchestrationHost orchestration(app.handle);
  auto baseline = orchestration.read_worktree_state(remote::ssh_worktree_id(team->id));
  ASSERT_TRUE(baseline) << baseline.error();
  EXPECT_EQ(baseline->head, head);
  // Each held request has to end in an error, which shows that it took up its place until the
  // deadline and was not freed early by an answer. get() also joins the thread before the links
  // are shut down.
  for (auto& one : held) EXPECT_FALSE(one.get());
  remote::shutdown_remote(*state);
}

}  // namespace
}  // namespace tarn::orchestration
