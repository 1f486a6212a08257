#pragma once
// The definitions of the four tools that read the accounts the owner
// connected and granted to a bot. Unlike the base tools they are described in
// English, and their descriptions carry the warning that what they answer is
// outside data.

#include "core/json.hpp"

namespace tarn::bots::tools {

/// `bot_connector_list`, `bot_connector_read`, `bot_github_read_pull_request`
/// and `bot_github_prepare_review`, in that order; a new list on every call.
tarn_core::json::Array connector_tool_definitions();

}  // namespace tarn::bots::tools
