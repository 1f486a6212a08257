#pragma once
// Claude Code's settings.json: Tarn's hook groups and CLI permission merged in
// and taken out without disturbing the user's entries, and their status.

#include <expected>
#include <optional>

#include "core/agents/hook_files.hpp"
#include "core/agents/hook_targets.hpp"

namespace tarn_core::agents::json_hook_file {

/// The Claude Code events enabled for `release` (1.0.64 when none), in order.
std::vector<std::string> enabled_events(const std::optional<AgentVersion>& release);

/// Writes Tarn's hook groups and CLI rule, edited afresh when another program
/// saved the file meanwhile; fails with NoExecutable, NotConfig, ReadOnly,
/// Changed (file left unchanged) or Io.
std::expected<HookInstallStatus, HookInstallError> install_claude_hooks(const ClaudeHookTarget& target,
                                                                       const std::optional<AgentVersion>& release);

/// Takes out every handler and rule Tarn wrote (current or recorded); the file
/// is rewritten only when something changed. Fails as the install does.
std::expected<HookInstallStatus, HookInstallError> remove_claude_hooks(const ClaudeHookTarget& target,
                                                                      const std::optional<AgentVersion>& release);

/// How far Tarn's groups are in place; errors become the state Error.
HookInstallStatus claude_hook_status(const ClaudeHookTarget& target, const std::optional<AgentVersion>& release);

/// The JSON settings object of a file as read: missing or blank is an empty
/// object; not JSON or not an object is NotConfig.
std::expected<json::Value, HookInstallError> json_object(const hook_files::SettingsFile& file);

}  // namespace tarn_core::agents::json_hook_file
