#pragma once
// The tool lists a bot is offered, put together here because they join the
// bots' own tools with the Team's, which the bots' layers cannot reach.

#include <optional>
#include <string>

#include "core/json.hpp"

namespace tarn {

/// A bot's full tool list: its own tools, then the Team's `tarn_` tools for bots.
tarn_core::json::Array full_bot_tool_list();

/// The tools of `session_id` when it is a bot's session key: a trigger run's
/// list for an automatic thread, else the full list;
/// none for any other session, which gets the agents' tools.
std::optional<tarn_core::json::Array> bot_session_tools(const std::string& session_id);

}  // namespace tarn
