/*
 * Adapts the browser's bridge to the hub's tool handler interface, passing each call straight on
 * and returning the bridge's outcome unchanged.
 */
#include "agents/browser_tool_handler.hpp"

#include "browser/agent_browser_bridge.hpp"

namespace tarn::agents {

using tarn_core::agents::ToolHandler;
using tarn_core::agents::ToolOutcome;
namespace {

class BrowserToolHandler final : public ToolHandler {
 public:
  explicit BrowserToolHandler(std::shared_ptr<browser::AgentBrowserBridge> bridge) : bridge_(std::move(bridge)) {}

  ToolOutcome call(const std::string& session_id, const std::string& agent, const tarn_core::json::Value& arguments,
                   const std::string& tool) override {
    // The bridge takes the tool's name before the arguments, the reverse of this method's order.
    return bridge_->handle_tool_call(session_id, agent, tool, arguments);
  }

 private:
  const std::shared_ptr<browser::AgentBrowserBridge> bridge_;
};

}  // namespace

// The handler shares ownership of `bridge`, which therefore lives at least as long as the handler.
std::shared_ptr<ToolHandler> browser_tool_handler(std::shared_ptr<browser::AgentBrowserBridge> bridge) {
  return std::make_shared<BrowserToolHandler>(std::move(bridge));
}

}  // namespace tarn::agents
