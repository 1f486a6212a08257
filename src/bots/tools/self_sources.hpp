#pragma once
// What `bot_read_self` and `bot_adjust_self` reach of the skill store and the
// bot's mcp.json.

#include "bots/tools/self_tools.hpp"

namespace tarn::bots::tools {

/// The skills as the engines load them, the MCP servers as name and transport
/// only, and the removal of a server through the mcp.json store.
SelfSources bot_self_sources();

}  // namespace tarn::bots::tools
