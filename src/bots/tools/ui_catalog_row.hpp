#pragma once
// The row of `bot_ui_catalog`, which belongs to the direct chat.

#include "bots/tools/bot_tool_service.hpp"

namespace tarn::bots::tools {

/// Adds the `bot_ui_catalog` row; a channel call is refused before its arguments are read.
void add_ui_catalog_tool(BotToolService& service);

}  // namespace tarn::bots::tools
