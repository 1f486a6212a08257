#pragma once
// The start-up steps of bot access: the registered projects for bot code,
// the delivery of wake notes (workers' reports too), and each granted bot in its projects' Teams.

#include "base/app_handle.hpp"

namespace tarn::bots {

/// Registers RegisteredRepos over the workspace service; nothing without one.
void setup_registered_repos(AppHandle& app);

/// Lets BotChat deliver wake notes as wake-up turns, workers' reports among them, then makes every bot a
/// member of the main-worktree Team of each project it was granted.
void setup_bot_access(AppHandle& app);

}  // namespace tarn::bots
