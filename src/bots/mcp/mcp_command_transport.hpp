#pragma once
// MCP over a command's standard streams: one JSON message a line each way,
// through a writer and a reader thread and two small queues. The command
// runs in a fresh empty folder with a minimal environment, leads its own
// process group, and is killed with everything it started when the
// transport is dropped.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "bots/mcp/mcp_transport.hpp"
#include "core/json.hpp"

namespace tarn::bots::mcp {

/// Starts the entry's "command" with its "args" and "env"; the texts of a failed start.
std::expected<std::unique_ptr<McpTransport>, std::string> start_command_transport(
    const tarn_core::json::Object& entry, const std::filesystem::path& bot_folder);

}  // namespace tarn::bots::mcp
