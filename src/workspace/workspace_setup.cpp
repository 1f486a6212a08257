#include "workspace/workspace_setup.hpp"

#include "config/config_store.hpp"
#include "persistence/app_database.hpp"
#include "workspace/sidebar_icons.hpp"

namespace tarn::workspace {

std::expected<std::shared_ptr<WorkspaceService>, std::string> setup_workspace_service(StateRegistry& state) {
  auto database = state.try_get<persistence::AppDatabase>();
  if (!database) return std::unexpected(std::string("the app database is not open"));
  WorktreesFolderProbe probe;
  if (auto settings = state.try_get<config::ConfigStore>()) {
    // Read afresh each time, so a changed setting applies to the next worktree.
    probe = [settings] { return settings->worktrees_folder(); };
  }
  auto remote = state.try_get<remote::RemoteState>();
  if (remote) {
    // A removed host's picture goes with it.
    remote->on_host_removed([database](const std::string& host_id) {
      sidebar_icons::remove_unused_icon(*database, SidebarIconKind::Host, host_id);
    });
  }
  state.manage(std::make_shared<WorkspaceService>(std::move(database), std::move(probe), std::move(remote)));
  return state.try_get<WorkspaceService>();
}

}  // namespace tarn::workspace
