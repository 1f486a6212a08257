// The changes watch of a worktree on an SSH host, against the real tarn-server
// installed on a shell host: when the host's own watcher cannot start, the
// unforced poll carries on, sending only what changed.

#include <gtest/gtest.h>

#include <algorithm>

#include "app/command_list.hpp"
#include "base/events.hpp"
#include "changes/watch_state.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "ipc/dispatcher.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_state.hpp"
#include "remote/worktree_targets.hpp"
#include "support/dispatch_call.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::changes {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

std::string member(const json::Value& value, const char* name) {
  const auto* found = value.as_object() ? value.as_object()->find(name) : nullptr;
  return found && found->as_string() ? *found->as_string() : "";
}

TEST(SshWatch, AHostThatCannotWatchLeavesTheUnforcedPoll) {
  remote::test_hosts::ShellHost host(remote::test_hosts::fast_timings(), remote::test_hosts::real_builds());
  const fs::path home = test_support::make_temp_dir("ssh-watch-home");
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  auto db = persistence::open_app_database(home / "app.db");
  ASSERT_TRUE(db);
  auto remote = std::make_shared<remote::RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
  app.state.manage(remote);
  app.state.manage(std::make_shared<workspace::WorkspaceService>(*db, workspace::WorktreesFolderProbe{}, remote));
  // Polls this often would send a version each time were they forced.
  app.state.manage(std::make_shared<WatchState>(app.handle, PollPeriods{50ms, 50ms}));
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  struct Shutdown {
    remote::RemoteState& state;
    ~Shutdown() { remote::shutdown_remote(state); }
  } shutdown{*remote};
  const auto ok = [&](const std::string& command, const std::string& args) {
    return test_support::dispatch_ok(dispatcher, command, args);
  };

  // More folders than the host's watcher takes on.
  const fs::path repo = fs::canonical(test_repos::make_repo(test_support::make_temp_dir("host-repos") / "big"));
  test_repos::identify(repo);
  for (int i = 0; i <= static_cast<int>(tarn_core::watching::kWatchBudget); ++i) fs::create_directories(repo / "d" / std::to_string(i));
  const std::string host_id =
      member(ok("remote_host_save", R"({"id":null,"label":"Build box","alias":"shellhost","serverDirectory":null})"), "id");
  auto saved = ok("remote_project_import",
                  R"({"hostId":")" + host_id + R"(","path":")" + repo.string() + R"(","scopeId":null})");
  const std::string worktree = remote::ssh_worktree_id(member(saved, "id"));

  auto first = ok("watch_worktree", R"({"worktreePath":")" + worktree + R"("})");
  EXPECT_EQ(json::write(*first.as_object()->find("files")), "[]");
  const auto versions = [&] {
    return static_cast<std::size_t>(std::ranges::count(app.events.events(), std::string("worktree-changes-changed"),
                                                       &test_support::EmittedEvent::name));
  };
  const auto listing = [&](const std::string& file) {
    const auto sent = app.events.events();
    return std::ranges::any_of(sent, [&](const auto& e) {
      return e.name == "worktree-changes-changed" && e.payload_json.find(file) != std::string::npos;
    });
  };

  // The poll finds a file written on the host; a version says so, and only
  // a further change makes another.
  test_support::write_file(repo / "note.txt", "x");
  ASSERT_TRUE(test_support::wait_for([&] { return listing("note.txt"); }, 30s));
  const std::size_t after_note = versions();
  EXPECT_FALSE(app.events.wait_for("worktree-changes-changed", after_note + 1, 1500ms))
      << "a version was sent with nothing changed";
  test_support::write_file(repo / "later.txt", "y");
  EXPECT_TRUE(test_support::wait_for([&] { return listing("later.txt"); }, 30s));
  ok("watch_worktree", R"({"worktreePath":null})");
}

}  // namespace
}  // namespace tarn::changes
