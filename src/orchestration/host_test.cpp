// The orchestration host's steps on a worktree of an SSH host, against the
// real tarn-server installed on a shell host (its commands run here through a
// stand-in ssh).
#include "orchestration/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/events.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "remote/checkouts.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/registry.hpp"
#include "remote/remote_projects.hpp"
#include "remote/remote_request.hpp"
#include "remote/worktree_targets.hpp"
#include "support/recording_sinks.hpp"
#include "workspace/project_commands.hpp"
#include "workspace/worktree_commands.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::orchestration {
namespace {

namespace fs = std::filesystem;

TEST(OrchestrationHostOnSsh, AWorkerWorktreeMadeOnTheHostIsShownUnderItsProject) {
  remote::test_hosts::ShellHost host(remote::test_hosts::fast_timings(), remote::test_hosts::real_builds());
  const fs::path home = test_support::make_temp_dir("remote-home");
  test_support::TestApp app;
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  auto db = persistence::open_app_database(home / "app.db");
  ASSERT_TRUE(db);
  auto state = std::make_shared<remote::RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
  app.state.manage(state);
  auto service = std::make_shared<workspace::WorkspaceService>(*db, workspace::WorktreesFolderProbe{}, state);
  app.state.manage(service);

  auto saved_host = remote::registry::save_host(state->registry, std::nullopt, "Build box", "shellhost", std::nullopt);
  ASSERT_TRUE(saved_host) << saved_host.error();
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "team"));
  auto slot = remote::host_slot(*state, *saved_host);
  ASSERT_TRUE(slot) << slot.error();
  auto inspected = remote::server_connection::call<remote_wire::RemoteCheckout>(
      **slot, remote_wire::Request{remote_wire::request::Inspect{repo.string()}});
  ASSERT_TRUE(inspected);
  auto team = remote::save_checkout(*state, *saved_host, *inspected, {});
  ASSERT_TRUE(team) << team.error();

  AppOrchestrationHost orchestration(app.handle);
  auto worker = orchestration.create_task_worktree(remote::ssh_worktree_id(team->id), "tarn-task-0a1b2c3d");
  ASSERT_TRUE(worker) << worker.error();

  // The window did not ask for it: it hears which project got the worktree, and that project lists it.
  const std::string project = remote::ssh_project_id(*team);
  std::vector<std::string> told;
  for (const auto& event : app.events.events()) {
    if (event.name == "worktree-created") told.push_back(event.payload_json);
  }
  EXPECT_EQ(told, std::vector<std::string>{R"({"repoId":")" + project + R"("})"});
  auto listed = workspace::workspace_commands::list_worktrees(*service, project);
  ASSERT_TRUE(listed) << error::display_text(listed.error());
  EXPECT_TRUE(std::ranges::any_of(*listed, [&](const auto& w) { return w.path == *worker; }));
  remote::shutdown_remote(*state);
}

}  // namespace
}  // namespace tarn::orchestration
