#pragma once
// Start-up of MCP call approvals: the rules file of the home folder, and the
// gate the hook hub hands every bot's pre-tool-use check to.

#include <filesystem>
#include <functional>
#include <string>

#include "base/app_handle.hpp"

namespace tarn::bots {

/// Emits "mcp-approvals-changed" for a bot session key; a key of no bot conversation emits nothing.
std::function<void(const std::string& session)> mcp_approvals_emitter(AppHandle app);

/// Registers the approval rules of `home`'s "mcp-approvals.json", the gate and
/// the ledger of its held calls ("mcp-held-calls.json"), installs the gate as
/// the hub's gate handler when the hub runs, and its notifier.
void setup_mcp_approvals(AppHandle app, const std::filesystem::path& home);

}  // namespace tarn::bots
