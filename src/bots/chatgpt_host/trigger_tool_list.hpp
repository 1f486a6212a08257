#pragma once
// The tools of a trigger's run: the connector list and read tools of the
// bot's full list, then the four tools that read and answer the event that
// started the run.

#include "core/json.hpp"

namespace tarn::bots::bot_bridge {

/// `bot_connector_list` and `bot_connector_read` from `full_list` in their
/// order there, then `bot_trigger_event`, `bot_trigger_read_pull_request`,
/// `bot_trigger_run_check` and `bot_trigger_publish_review`, whose schemas
/// sit under "parameters".
tarn_core::json::Array trigger_tool_list(const tarn_core::json::Array& full_list);

}  // namespace tarn::bots::bot_bridge
