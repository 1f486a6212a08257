#pragma once
// The MCP servers a bot's "mcp.json" configures, as the approval rules see
// them: each name with its entry, unchecked.

#include <expected>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.hpp"

namespace tarn::bots::approvals {

/// The entries of "mcpServers" in the bot folder's "mcp.json" by name; empty
/// when there is no file; the reason when it cannot be read or is no such object.
std::expected<std::map<std::string, tarn_core::json::Value>, std::string> configured_mcp_servers(
    const std::filesystem::path& bot_dir);

}  // namespace tarn::bots::approvals
