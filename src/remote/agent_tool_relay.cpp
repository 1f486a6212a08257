#include "remote/agent_tool_relay.hpp"

#include <thread>

#include "remote/link_streams.hpp"

namespace tarn::remote::server_connection {

void relay_agent_tool(AgentToolCall call, std::shared_ptr<AgentToolRoute> route, std::weak_ptr<Link> link,
                      std::shared_ptr<std::atomic<std::uint32_t>> in_progress) {
  tarn_core::json::Value reply;
  if (!call.tool.starts_with("tarn_") && !call.tool.starts_with("browser_")) {
    reply = tool_error_result("This tool is unavailable to agent terminals.");
  } else if (!route) {
    // No hub to run it: what the hub answers when it has no tool handler.
    reply = tool_error_result("503 Service Unavailable");
  } else {
    auto result = route->route_tool_request(call.session_id, call.tool, call.arguments);
    reply = result ? std::move(*result) : tool_error_result(result.error());
  }
  in_progress->fetch_sub(1);
  if (auto live = link.lock()) (void)send_tool_reply(*live, call.channel, call.id, std::move(reply));
}

void start_agent_tool(AgentToolCall call, std::shared_ptr<AgentToolRoute> route, const std::shared_ptr<Link>& link,
                      std::shared_ptr<std::atomic<std::uint32_t>> in_progress) {
  // A frame can carry 32 MiB of arguments, held as a tree many times that
  // size; eight such calls per terminal kept while their tools run would
  // take gigabytes, so they end here as the hub's socket ends them.
  if (tarn_core::json::write(call.arguments).size() > kMaxToolArgumentBytes) {
    (void)send_tool_reply(*link, call.channel, call.id, tool_error_result("400 Bad Request"));
    return;
  }
  if (in_progress->fetch_add(1) >= kMaxToolCalls) {
    in_progress->fetch_sub(1);
    (void)reply_too_many_tools(*link, call.channel, call.id);
    return;
  }
  std::thread(relay_agent_tool, std::move(call), std::move(route), std::weak_ptr<Link>(link), std::move(in_progress))
      .detach();
}

}  // namespace tarn::remote::server_connection
