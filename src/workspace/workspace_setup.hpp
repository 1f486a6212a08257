#pragma once
// The workspace's step of setup: the WorkspaceService on the app database
// connection that the app database step registered.

#include <expected>
#include <memory>
#include <string>

#include "base/state_registry.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::workspace {

/// Builds the WorkspaceService on the registered AppDatabase, asking the
/// registered settings store (when there is one) for the worktrees folder at
/// each creation, with the registered RemoteState (when there is one), and
/// registers it. Fails when no AppDatabase is registered.
std::expected<std::shared_ptr<WorkspaceService>, std::string> setup_workspace_service(StateRegistry& state);

}  // namespace tarn::workspace
