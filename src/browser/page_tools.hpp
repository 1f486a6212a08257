#pragma once
// The page tools that act on no element with real input: waiting for a time,
// a text or the load; scrolling; the page's picture; its console and requests.

#include "browser/browser_tool_frame.hpp"

namespace tarn::browser {

ToolResult<ToolReply> browser_wait(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_scroll(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_screenshot(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_console(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_network(const BrowserToolContext& context, const tarn_core::json::Value& arguments);

}  // namespace tarn::browser
