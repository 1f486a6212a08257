#pragma once
// The MCP side of one ChatGPT turn: the bot's servers opened one after
// another under a pass deadline, their tools offered under names of their
// own ("bot_mcp_<name>_<hash>") with the servers' secrets kept out, and each
// offered tool called through its open connection, its answer redacted.
// Dropping the host closes the connections (command servers stop).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/engines/chatgpt/chatgpt_engine.hpp"
#include "bots/mcp/mcp_redaction.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "core/json.hpp"

namespace tarn::bots::chatgpt_host {

inline constexpr std::size_t kMaxTriedServers = 16;
inline constexpr std::size_t kMaxOfferedTools = 64;
inline constexpr std::size_t kOfferedBytesBudget = 196608;
inline constexpr std::size_t kMaxDescriptionChars = 380;
inline constexpr std::chrono::seconds kPassTime{16};
inline constexpr std::chrono::seconds kServerTime{5};

/// One offered MCP tool: where it lives and what its answers must not show.
struct OfferedMcpTool {
  std::string server;
  std::string tool;    // its own name on the server
  std::string digest;  // the server entry's connection digest at turn start
  mcp::SecretValues secrets;
};

/// "bot_mcp_", the first 20 ASCII letters and digits of `tool`, "_" and the
/// first 10 bytes of SHA-256 over the server name, a zero byte and `tool`, in hex.
std::string offered_tool_name(std::string_view server, std::string_view tool);

class McpToolHost {
 public:
  McpToolHost() = default;
  McpToolHost(const McpToolHost&) = delete;
  McpToolHost& operator=(const McpToolHost&) = delete;

  /// One pass over `servers` (name, entry) in order; a server that cannot be
  /// opened or listed in time, and a tool past a limit, are left out.
  void collect(const std::filesystem::path& bot_dir,
               const std::vector<std::pair<std::string, tarn_core::json::Value>>& servers,
               const std::atomic<bool>& stop);

  /// The offered definitions in the order they were collected.
  const std::vector<tarn_core::json::Value>& definitions() const { return definitions_; }
  /// Offered name to its tool.
  const std::map<std::string, OfferedMcpTool>& tools() const { return tools_; }
  /// The names a server listed, whether offered or not; none when it was not listed.
  std::optional<std::set<std::string>> listed(const std::string& server) const;

  /// Calls the offered tool; its answer redacted and cut, or the error text.
  chatgpt_engine::ToolCallResult call(const std::string& offered, const tarn_core::json::Value& arguments,
                                      const std::atomic<bool>& stop);

 private:
  std::vector<tarn_core::json::Value> definitions_;
  std::map<std::string, OfferedMcpTool> tools_;
  std::map<std::string, std::set<std::string>> listed_;
  std::map<std::string, mcp::McpSession> connections_;
};

}  // namespace tarn::bots::chatgpt_host
