#pragma once
// A desktop with one SSH host saved and a repository on it imported as a
// project, for tests of the changes commands against the real tarn-server.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/command_list.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "persistence/app_database.hpp"
#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_state.hpp"
#include "remote/worktree_targets.hpp"
#include "support/dispatch_call.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::changes::ssh_changes {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

/// A text member of a JSON answer; empty when it has none.
inline std::string member(const json::Value& value, const char* name) {
  const auto* found = value.as_object() ? value.as_object()->find(name) : nullptr;
  return found && found->as_string() ? *found->as_string() : "";
}

/// The remote links end with the desk.
struct SshChangesDesk {
  remote::test_hosts::ShellHost host{remote::test_hosts::fast_timings(), remote::test_hosts::real_builds()};
  fs::path home = test_support::make_temp_dir("ssh-changes-home");
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  std::shared_ptr<remote::RemoteState> remote;

  SshChangesDesk() {
    auto db = persistence::open_app_database(home / "app.db");
    if (!db) throw std::runtime_error("the desk's database could not be opened");
    remote = std::make_shared<remote::RemoteState>(home, *db, host.registry.resource_folder, host.registry.timings);
    app.state.manage(remote);
    app.state.manage(std::make_shared<workspace::WorkspaceService>(*db, workspace::WorktreesFolderProbe{}, remote));
  }
  ~SshChangesDesk() { remote::shutdown_remote(*remote); }

  json::Value ok(const std::string& command, const std::string& args) {
    return test_support::dispatch_ok(dispatcher, command, args);
  }

  /// The host saved and `repo` on it imported: the id of its worktree.
  std::string import(const fs::path& repo) {
    const std::string host_id =
        member(ok("remote_host_save", R"({"id":null,"label":"Build box","alias":"shellhost","serverDirectory":null})"),
               "id");
    const auto saved =
        ok("remote_project_import", R"({"hostId":")" + host_id + R"(","path":")" + repo.string() + R"(","scopeId":null})");
    return remote::ssh_worktree_id(member(saved, "id"));
  }
};

}  // namespace tarn::changes::ssh_changes
