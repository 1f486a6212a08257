#pragma once
// The registered projects of the workspace service, for bot code.

#include <memory>

#include "bots/model/registered_repos.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::bots {

/// RegisteredRepos over the workspace: its projects, local and on SSH hosts, and their worktrees.
std::shared_ptr<RegisteredRepos> workspace_registered_repos(std::shared_ptr<workspace::WorkspaceService> service);

}  // namespace tarn::bots
