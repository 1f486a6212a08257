#pragma once
// The hook hub's setup steps: start it with the home folder, and later
// install its tool handler.

#include <filesystem>

#include "agents/tool_dispatch.hpp"
#include "base/app_handle.hpp"

namespace tarn::agents {

/// Starts the hub in `home` and keeps it as shared state for the process.
void setup_hook_hub(AppHandle& app, const std::filesystem::path& home);

/// Installs the application's tool dispatcher over `services` in the
/// registered hub; the services above the hub are handed in by setup.
void install_hub_handlers(AppHandle& app, ToolServices services);

/// Gives the registered remote state the hub's tool route, for the tool
/// calls of terminals on SSH hosts.
void link_hub_to_remote(AppHandle& app);

}  // namespace tarn::agents
