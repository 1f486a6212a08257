/*
 * Chooses the tools a session is offered from its session key alone: the key is parsed, then
 * decides between no list, the trigger list and the full list.
 */
#include "app/bot_tool_lists.hpp"

#include "bots/chatgpt_host/trigger_tool_list.hpp"
#include "bots/model/bot_session_key.hpp"
#include "bots/tools/tool_list.hpp"
#include "orchestration/bot_tool_definitions.hpp"

namespace tarn {

tarn_core::json::Array full_bot_tool_list() {
  return bots::tools::bot_tool_list(orchestration::tools::bot_tool_definitions());
}

std::optional<tarn_core::json::Array> bot_session_tools(const std::string& session_id) {
  const auto ref = bots::bot_bridge::parse_bot_session_key(session_id);
  // A key that does not parse as a bot's gives nullopt, not an empty list, so callers can tell
  // "not a bot" from "no tools".
  if (!ref) return std::nullopt;
  // A trigger run calls only the trigger tools.
  if (bots::bot_bridge::session_is_automatic(*ref)) return bots::bot_bridge::trigger_tool_list(full_bot_tool_list());
  return full_bot_tool_list();
}

}  // namespace tarn
