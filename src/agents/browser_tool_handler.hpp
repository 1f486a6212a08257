#pragma once
// The hub's handler for browser tools: hands each call to the browser's agent entry.

#include <memory>

#include "core/agents/hook_hub.hpp"

namespace tarn::browser {
class AgentBrowserBridge;
}

namespace tarn::agents {

using tarn_core::agents::ToolHandler;

/// A handler whose calls run on `bridge` and answer its tool reply; never an HTTP failure.
std::shared_ptr<ToolHandler> browser_tool_handler(std::shared_ptr<browser::AgentBrowserBridge> bridge);

}  // namespace tarn::agents
