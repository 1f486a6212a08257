#pragma once
// The tools that act on an element as a person would: real mouse and key
// input at the element's point while the agent pointer glides there, and a
// small function on the element only where no real input fits (clearing a
// field, choosing an option of a select element).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "browser/browser_tool_frame.hpp"
#include "browser/key_names.hpp"

namespace tarn::browser {

struct ClickPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ClickPoint&, const ClickPoint&) = default;
};

/// The centre of the node's content box after scrolling it into view; element gone when it has none.
ToolResult<ClickPoint> click_point(const BrowserToolContext& context, std::int64_t node);
/// Runs `function` with the element as `this`; the value it returned.
ToolResult<tarn_core::json::Value> call_on_element(const BrowserToolContext& context, std::int64_t node,
                                                   std::string_view function, tarn_core::json::Array arguments);
ToolResult<void> mouse_click(const BrowserToolContext& context, ClickPoint point, std::uint8_t clicks);
ToolResult<void> key_press(const BrowserToolContext& context, const KeyCombination& key);

/// What a person's click at a point landed on, for a recorded step.
struct ClickTarget {
  std::string role;
  std::optional<std::string> name;  // only a name safe to keep
  friend bool operator==(const ClickTarget&, const ClickTarget&) = default;
};
std::optional<ClickTarget> element_under_point(const BrowserToolContext& context, std::int32_t x, std::int32_t y);
/// The clicked element's name when it is safe to keep in a recording.
std::optional<std::string> safe_target_name(std::string_view name);
/// The body of the thread a recorded press starts: names the element at
/// (x, y) on click step `index` of the recording of take-over `take_over`.
/// Finds nothing, and changes nothing, on any failure.
void record_click_target(std::shared_ptr<BrowserService> service, PageNumber page, std::int32_t x, std::int32_t y,
                         std::uint64_t take_over, std::size_t index);

ToolResult<ToolReply> browser_click(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_type(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_press_key(const BrowserToolContext& context, const tarn_core::json::Value& arguments);
ToolResult<ToolReply> browser_select_option(const BrowserToolContext& context,
                                            const tarn_core::json::Value& arguments);

}  // namespace tarn::browser
