#pragma once
// The `tarn_` tools a bot is offered: the agents' catalogue with a project
// target on `tarn_member_add` and the bot-only `tarn_task_command` at the end.

#include "core/json.hpp"

namespace tarn::orchestration::tools {

/// A fresh copy of the agents' orchestration tools, changed for bots.
tarn_core::json::Array bot_tool_definitions();

}  // namespace tarn::orchestration::tools
