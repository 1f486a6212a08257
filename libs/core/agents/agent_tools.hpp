#pragma once
// The tool definitions offered to agents in Tarn terminals (the `--cli list`
// answer and the skill document).

#include "core/json.hpp"

namespace tarn_core::agents::agent_tools {

/// The agent tool list: the browser tools, then the `tarn_` tools, each a
/// definition object (`name`, `description`, `inputSchema`, `annotations`).
json::Array agent_tool_list();

}  // namespace tarn_core::agents::agent_tools
