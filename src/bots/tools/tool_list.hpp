#pragma once
// The one list of tool definitions a bot is offered, the same for every bot
// and turn: the base catalogue, the configuration proposal tool, the
// connector tools, then the Team's `tarn_` tools as bots get them.

#include "core/json.hpp"

namespace tarn::bots::tools {

/// The base tools in their order, then `bot_configure`, the four connector
/// tools, then `orchestration_tools` (the Team's definitions for bots, which
/// this layer cannot build itself) without `tarn_report` and with
/// `tarn_worker_start` requiring its worktree.
tarn_core::json::Array bot_tool_list(tarn_core::json::Array orchestration_tools);

}  // namespace tarn::bots::tools
