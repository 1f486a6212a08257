#pragma once
// The one door through which the desktop turns an agent's integration on,
// off, or asks how it stands: the harness's settings editor, then the `tarn`
// skill and the CLI permission.

#include <expected>
#include <optional>
#include <string>

#include "core/agents/harness.hpp"
#include "core/agents/hook_files.hpp"
#include "core/agents/hook_targets.hpp"
#include "core/json.hpp"

namespace tarn_core::agents::hook_install {

/// Writes a plugin Tarn owns whole. Fails with NoExecutable, NotConfig (a file
/// without Tarn's marker is there), ReadOnly, Changed or Io.
std::expected<HookInstallStatus, HookInstallError> install_plugin_file(const PluginFile& file);
/// Deletes the plugin when it carries Tarn's marker. Fails with ReadOnly,
/// Changed or Io.
std::expected<HookInstallStatus, HookInstallError> remove_plugin_file(const PluginFile& file);
/// The plugin's state; errors become the state Error.
HookInstallStatus plugin_file_status(const PluginFile& file);

/// The OpenCode pair: both paths are checked before either is written.
std::expected<HookInstallStatus, HookInstallError> install_opencode_plugins(const OpencodeHookTarget& target);
std::expected<HookInstallStatus, HookInstallError> remove_opencode_plugins(const OpencodeHookTarget& target);
HookInstallStatus opencode_plugins_status(const OpencodeHookTarget& target);

/// `opencode.json` value with the bash rule for `relay` (or none) set; only
/// rules in `owned` or the current one are taken out.
void edit_opencode_permission(json::Object& config, const std::optional<std::string>& relay,
                              const std::vector<std::string>& owned);
/// Sets OpenCode's CLI permission for `relay`, or clears Tarn's with none;
/// writes only on change. The rule of `app_relay`, the app's own relay, is
/// Tarn's even when the ownership record is gone. Fails with NotConfig,
/// ReadOnly, Changed (file left unchanged) or Io.
std::expected<void, HookInstallError> write_opencode_permission(const std::filesystem::path& config_path,
                                                                const std::filesystem::path& ownership_path,
                                                                const std::optional<std::string>& relay,
                                                                const std::optional<std::string>& app_relay);

/// Writes the `tarn` skill of `harness` and records it in the ownership file;
/// a SKILL.md there that is not Tarn's stays. The error is the I/O failure's
/// text, or the refusal naming the file.
std::expected<void, std::string> write_skill(const HookTargets& targets, HarnessId harness);
/// Deletes the `tarn` skill's SKILL.md of `harness` while it holds what Tarn
/// wrote, and its folder when nothing else is left in it; the user's own
/// files stay. Missing is success.
std::expected<void, std::string> remove_skill(const HookTargets& targets, HarnessId harness);

/// Installs the harness's entries, then its skill and CLI permission; side
/// failures only set the status's detail.
std::expected<HookInstallStatus, HookInstallError> install_harness_hooks(const HookTargets& targets,
                                                                        HarnessId harness);
/// Removes the harness's entries, skill and CLI permission.
std::expected<HookInstallStatus, HookInstallError> remove_harness_hooks(const HookTargets& targets,
                                                                       HarnessId harness);
/// The harness's status; never fails.
HookInstallStatus harness_hook_status(const HookTargets& targets, HarnessId harness);

/// The start-up refresh: for each fully installed harness, rewrites the skill
/// and the CLI permission; failures go to standard error.
void install_browser_tools(const HookTargets& targets);

}  // namespace tarn_core::agents::hook_install
