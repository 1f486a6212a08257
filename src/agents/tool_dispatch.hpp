#pragma once
// The tool router installed in the hub: a trigger turn's calls go to the
// trigger runtime, `bot_` tools to the bots when a bot handler is present,
// `tarn_` tools to the orchestration service, every other tool to the
// browser. A service that is not there answers a tool error the agent can read.

#include <memory>

#include "core/agents/hook_hub.hpp"

namespace tarn::agents {

using tarn_core::agents::ToolHandler;

struct ToolServices {
  std::shared_ptr<ToolHandler> orchestration;  // null: not available
  std::shared_ptr<ToolHandler> bots;           // null: `bot_` tools go to the browser
  std::shared_ptr<ToolHandler> browser;        // null: not available
  std::shared_ptr<ToolHandler> triggers;       // null: a trigger turn's calls are refused
};

/// The router over `services`; it never changes once built.
std::shared_ptr<ToolHandler> make_tool_dispatcher(ToolServices services);

/// A tool result holding one text item, marked as an error.
tarn_core::json::Value tool_error_result(std::string_view text);

}  // namespace tarn::agents
