#pragma once
// The one list of tool definitions a bot is offered, the same for every bot
// and turn: the base catalogue, then the configuration proposal tool.

#include "core/json.hpp"

namespace tarn::bots::tools {

/// The base tools in their order, then `bot_configure`.
tarn_core::json::Array bot_tool_list();

}  // namespace tarn::bots::tools
