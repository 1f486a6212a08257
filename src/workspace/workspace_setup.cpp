#include "workspace/workspace_setup.hpp"

#include "config/config_store.hpp"
#include "persistence/app_database.hpp"

namespace tarn::workspace {

std::expected<std::shared_ptr<WorkspaceService>, std::string> setup_workspace_service(StateRegistry& state) {
  auto database = state.try_get<persistence::AppDatabase>();
  if (!database) return std::unexpected(std::string("the app database is not open"));
  WorktreesFolderProbe probe;
  if (auto settings = state.try_get<config::ConfigStore>()) {
    // Read afresh each time, so a changed setting applies to the next worktree.
    probe = [settings] { return settings->worktrees_folder(); };
  }
  state.manage(std::make_shared<WorkspaceService>(std::move(database), std::move(probe)));
  return state.try_get<WorkspaceService>();
}

}  // namespace tarn::workspace
