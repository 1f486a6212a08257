#pragma once
// The hook-targets setup step.

#include <filesystem>
#include <optional>

#include "base/app_handle.hpp"

namespace tarn::agents {

/// Finds the agents' configuration places, registers them, and starts the
/// detached "browser-tools-install" thread that refreshes the skill and CLI
/// permission of fully installed agents. A thread that cannot start is skipped.
void setup_hook_targets(AppHandle& app, const std::filesystem::path& user_home, const std::filesystem::path& home,
                        const std::optional<std::filesystem::path>& program);

}  // namespace tarn::agents
