#pragma once
// The bot's own writes of its memory: `bot_memory_update` adds or removes
// notes of MEMORY.md, `bot_memory_topic` reads, adds to or rewrites one topic
// file. The formats, limits and redaction are the memory store's.

#include "bots/tools/bot_tool_service.hpp"

namespace tarn::bots::tools {

/// Today's date in UTC as "%Y-%m-%d", the date of a tool's notes.
std::string utc_date_today();

/// Adds the `bot_memory_update` and `bot_memory_topic` rows.
void add_memory_tools(BotToolService& service);

}  // namespace tarn::bots::tools
