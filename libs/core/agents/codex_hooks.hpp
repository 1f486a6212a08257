#pragma once
// Codex's hooks.json, the trust records and feature switch in its config.toml
// (layout kept), and the rules file that lets the agent run Tarn's CLI.

#include <expected>
#include <optional>
#include <string>

#include "core/agents/hook_files.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/json.hpp"

namespace tarn_core::agents::codex_hooks {

/// "sha256:" and the hex SHA-256 of the canonical form of `handler` for the
/// trust event `trust_event` (e.g. "session_start").
std::string trusted_hash(const json::Value& handler, std::string_view trust_event);

/// Whether `release` runs hooks only once trusted (0.129.0 and newer, or unknown).
bool needs_trust(const std::optional<AgentVersion>& release);

/// Writes Tarn's handler for the eight events, their trust records and the
/// hooks feature. Fails with NoExecutable, NotConfig (nothing written) or Io.
std::expected<HookInstallStatus, HookInstallError> install_codex_hooks(const CodexHookTarget& target,
                                                                      const std::optional<AgentVersion>& release);

/// Takes Tarn's handlers out and moves the trust records of the user's hooks
/// whose positions shifted. Fails with NotConfig or Io.
std::expected<HookInstallStatus, HookInstallError> remove_codex_hooks(const CodexHookTarget& target,
                                                                     const std::optional<AgentVersion>& release);

/// How far Tarn's handlers, trust records and the feature are in place.
HookInstallStatus codex_hook_status(const CodexHookTarget& target, const std::optional<AgentVersion>& release);

/// The text of the CLI rules file for `relay`.
std::string cli_rules_text(std::string_view relay);

/// Writes rules/tarn-cli.rules for `relay`, over Tarn's own file only, and
/// records it in the ownership file. Without one, deletes the file when it
/// still holds what Tarn recorded writing, or the rules of `app_relay`, the
/// app's own relay, even when the record is gone. Fails as a settings edit
/// does; a user's own file there is NotConfig.
std::expected<void, HookInstallError> write_cli_rules(const std::filesystem::path& codex_home,
                                                      const std::filesystem::path& ownership_path,
                                                      const std::optional<std::string>& relay,
                                                      const std::optional<std::string>& app_relay);

}  // namespace tarn_core::agents::codex_hooks
