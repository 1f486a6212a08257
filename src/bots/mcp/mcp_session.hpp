#pragma once
// One open connection to one MCP server: the handshake, requests with
// growing ids, the tool listing, and the probe behind the details tab's test.
// Dropping the session releases its transport (a started command is killed).

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bots/mcp/mcp_messages.hpp"
#include "bots/mcp/mcp_transport.hpp"
#include "core/json.hpp"

namespace tarn::bots::mcp {

inline constexpr std::string_view kProtocolVersion = "2025-11-25";
inline constexpr std::string_view kClientVersion = "0.9.18";
inline constexpr std::size_t kMaxListedTools = 64;
inline constexpr std::size_t kMaxToolPages = 8;
inline constexpr std::chrono::seconds kInitializeTime{5};
inline constexpr std::chrono::seconds kCallTime{25};

struct McpSession {
  std::unique_ptr<McpTransport> transport;
  std::uint32_t next_id = 1;
  tarn_core::json::Value initialized;  // the server's "initialize" result, as it sent it
};

/// Opens `entry` over its transport and runs the initialize handshake;
/// `folder` is the bot's folder. Every failure is one English sentence.
std::expected<McpSession, std::string> open_session(const tarn_core::json::Value& entry,
                                                    const std::filesystem::path& folder, const Limits& limits);

/// Sends one request; the value of the response's "result".
std::expected<tarn_core::json::Value, std::string> send_request(McpSession& session, std::string_view method,
                                                                tarn_core::json::Object params, const Limits& limits);

/// At most 64 tool objects with valid names and schemas, in the server's order, over at most 8 pages.
std::expected<std::vector<tarn_core::json::Value>, std::string> list_tools(McpSession& session, const Limits& limits);

/// Calls one listed tool; the "result" value for `convert_tool_result`.
std::expected<tarn_core::json::Value, std::string> call_tool(McpSession& session, std::string_view name,
                                                             tarn_core::json::Object arguments, const Limits& limits);

/// Connects to `entry` for at most 5 seconds, lists its tools and closes the
/// session: the tool names, leaving out any that hold a configured secret.
std::expected<std::vector<std::string>, std::string> probe_server(const std::filesystem::path& folder,
                                                                  const tarn_core::json::Value& entry);

}  // namespace tarn::bots::mcp
