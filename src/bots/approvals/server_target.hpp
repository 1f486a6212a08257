#pragma once
// Where a configured MCP server is reached, as the person sees it on a held
// call: its command, or its address without credentials, path or query.

#include <string>

#include "core/json.hpp"

namespace tarn::bots::approvals {

/// The target of a server's configuration entry: "command" for a stdio
/// server, the scheme, host and port of "url" for an http or sse one; empty
/// when the entry has neither in a usable form.
std::string server_target(const tarn_core::json::Value& config);

}  // namespace tarn::bots::approvals
