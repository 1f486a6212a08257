#pragma once
// The agent's twelve page tools on one page: `run_browser_action` runs a
// tool by kind with its JSON arguments inside the common frame, and the
// tools that read the page or move through its history live here.

#include "browser/browser_tool_frame.hpp"

namespace tarn::browser {

/// Runs one tool on the context's page; blocks the calling thread for the whole call.
ToolResult<ToolReply> run_browser_action(const BrowserToolContext& context, ToolKind kind,
                                         const tarn_core::json::Value& arguments);

ToolResult<ToolReply> browser_snapshot(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_navigate(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_history(const BrowserToolContext& context, const tarn_core::json::Value& arguments);

}  // namespace tarn::browser
