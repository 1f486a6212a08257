#pragma once
// Agent tool calls that come from a terminal on an SSH host: the server
// relays them on the terminal's stream, the desktop runs Tarn's own tools
// through the hook hub and answers on the same stream. The hub lies above
// this folder, so its owner registers the route at setup.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "remote/server_connection.hpp"

namespace tarn::remote {

/// The hook hub's route for tool calls from outside its socket.
class AgentToolRoute {
 public:
  virtual ~AgentToolRoute() = default;
  /// The tool's result, or its failure's text ("404 Not Found" for an unknown session).
  virtual std::expected<tarn_core::json::Value, std::string> route_tool_request(
      const std::string& session_id, const std::string& tool, const tarn_core::json::Value& arguments) = 0;
};

namespace server_connection {

/// Tool calls of one remote terminal that run at once.
inline constexpr std::uint32_t kMaxToolCalls = 8;
/// The most JSON text a call's arguments may take: what the hub's socket
/// takes as a whole request body from an agent on this machine.
inline constexpr std::size_t kMaxToolArgumentBytes = 1'048'576;

/// One `agentTool` event, with the terminal stream it came on.
struct AgentToolCall {
  std::string tool;
  std::string session_id;  // the agent session of the terminal
  tarn_core::json::Value arguments;
  remote_wire::Uuid id;
  std::uint32_t channel = 0;
};

/// Body of one tool call's thread: tools named "tarn_…" or "browser_…" go
/// through `route`, any other is refused as unavailable; the counter is
/// lowered, then the reply goes back while the link still exists.
void relay_agent_tool(AgentToolCall call, std::shared_ptr<AgentToolRoute> route, std::weak_ptr<Link> link,
                      std::shared_ptr<std::atomic<std::uint32_t>> in_progress);

/// Raises `in_progress` and relays the call on a thread of its own; with 8
/// calls running it answers at once that too many are in progress, and
/// arguments over the hub's body limit get the hub's "400 Bad Request".
void start_agent_tool(AgentToolCall call, std::shared_ptr<AgentToolRoute> route, const std::shared_ptr<Link>& link,
                      std::shared_ptr<std::atomic<std::uint32_t>> in_progress);

}  // namespace server_connection
}  // namespace tarn::remote
