#pragma once
// A bot's own MCP servers, declared in `mcp.json` in its folder: the checks
// every entry passes, the listing without secrets, the review of a pasted
// configuration (a digest ties it to the later save), the save, the check
// before one server is added, and removal. Nothing here starts a server.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bots/mcp/mcp_records.hpp"
#include "core/json.hpp"

namespace tarn::bots {

inline constexpr std::size_t kMaxMcpServers = 16;
inline constexpr std::size_t kMaxMcpPasteBytes = 16384;
inline constexpr std::string_view kMcpJsonName = "mcp.json";
inline constexpr std::string_view kNoMcpServerWithThatName = "the bot has no MCP server with that name";

/// The stored servers, name to entry in file order; empty when there is no
/// file. Entries pass no checks. Errors are the bot store's sentences.
std::expected<tarn_core::json::Object, std::string> read_mcp_json(const std::filesystem::path& folder);

/// One listing per stored server, sorted by name.
std::expected<std::vector<BotMcpServer>, std::string> load_mcp_servers(const std::filesystem::path& folder);

/// How the details tab lists one entry: its command, or its address reduced to scheme, host and port.
BotMcpServer list_mcp_server(std::string_view name, const tarn_core::json::Value& entry);

/// Why one server entry is refused ("name: reason"), or nothing when it passes.
std::expected<void, std::string> check_server_config(std::string_view name, const tarn_core::json::Value& entry);

/// The servers of a pasted configuration in the paste's order, or the full refusal sentence.
std::expected<tarn_core::json::Object, std::string> parse_pasted_config(std::string_view text);

/// The review of `pasted` against the bot's file; starts and writes nothing.
std::expected<BotMcpReview, std::string> review_config(const std::filesystem::path& folder, std::string_view pasted);

/// Saves `pasted` when its review still has `digest`; the servers after the save, sorted.
std::expected<std::vector<BotMcpServer>, std::string> save_reviewed_config(const std::filesystem::path& folder,
                                                                           std::string_view pasted,
                                                                           std::string_view digest);

/// The check before an approved change adds `entry` under `name`; writes nothing.
std::expected<void, std::string> add_server(const std::filesystem::path& folder, std::string_view name,
                                            const tarn_core::json::Value& entry);

/// Checks and adds one server under the file lock (an equal entry already
/// there is kept as it is); the servers after it, sorted.
std::expected<std::vector<BotMcpServer>, std::string> add_reviewed_server(const std::filesystem::path& folder,
                                                                          std::string_view name,
                                                                          const tarn_core::json::Value& entry);

/// Takes the server `name` out (the last entry moves to its place); the servers after it, sorted.
std::expected<std::vector<BotMcpServer>, std::string> remove_mcp_server(const std::filesystem::path& folder,
                                                                        std::string_view name);

/// Writes `servers` as {"mcpServers": ...}, two-space pretty, no final line feed, privately.
std::expected<void, std::string> write_mcp_json(const std::filesystem::path& folder,
                                                const tarn_core::json::Object& servers);

}  // namespace tarn::bots
