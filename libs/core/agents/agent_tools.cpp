/*
 * Builds the JSON list of tools that agents are offered. The browser tools are rows of a constant
 * table; agent_tool_list turns each row into a definition, with input_schema writing its arguments
 * as a JSON Schema, and then appends the definitions from orchestration_tools. The table only
 * describes the tools: defaults and limits named in the texts are not enforced here, so they have
 * to agree with the code that carries out the calls.
 */
#include "core/agents/agent_tools.hpp"

#include "core/agents/orchestration_tools.hpp"

#include <initializer_list>
#include <string_view>

namespace tarn_core::agents::agent_tools {
namespace {

// Rows fill these members by position, so an argument with a description but no choices needs an
// empty {} in between. A new member belongs at the end, or existing rows would shift.
struct Argument {
  std::string_view name;
  std::string_view type;
  bool required = false;
  std::initializer_list<std::string_view> choices = {};
  std::string_view description = {};
};

// The views and lists point at data they do not own. That works for a table at namespace scope
// filled with literals; a row put together at run time from temporary strings would be left
// dangling.
struct BrowserTool {
  std::string_view name;
  // Sent to the agent as readOnlyHint. Reading, moving between pages, scrolling and waiting count
  // as read-only here, while clicking, typing, pressing keys and choosing options do not.
  bool read_only;
  std::string_view description;
  std::initializer_list<Argument> arguments;
};

constexpr std::string_view kRef = "The ref of an element, from browser_snapshot.";

// The order of the rows is the order in the finished list. A row that ends in {} is a tool without
// arguments.
const BrowserTool kBrowserTools[] = {
    {"browser_snapshot", true,
     "Read the current page as text: headings, text, and the elements you can act on, each with a ref. Call this to "
     "see the page before acting.",
     {}},
    {"browser_navigate", true,
     "Open a web address (http or https) and return a snapshot of the page. A bare host such as example.com is opened "
     "over https.",
     {{"url", "string", true, {}, "The address to open."}}},
    {"browser_history", true, "Go back, go forward or reload the current page, and return a snapshot.",
     {{"direction", "string", true, {"back", "forward", "reload"}}}},
    {"browser_click", false,
     "Click an element by its ref from the latest snapshot. Scrolls it into view first. If the click opens another "
     "page, the new snapshot comes back with the result.",
     {{"ref", "string", true, {}, kRef}, {"double", "boolean", false, {}, "Double-click."}}},
    {"browser_type", false,
     "Type text. With a ref, focuses that field first and replaces what it holds unless clear is false. Set submit to "
     "press Enter afterwards.",
     {{"text", "string", true},
      {"ref", "string", false, {}, kRef},
      {"clear", "boolean", false, {}, "Replace the field's current text. Defaults to true when a ref is given."},
      {"submit", "boolean", false, {}, "Press Enter after typing."}}},
    {"browser_press_key", false,
     "Press a key or a combination on the page, such as Enter, Tab, Escape, ArrowDown, PageDown or Shift+Tab.",
     {{"key", "string", true}}},
    {"browser_scroll", true,
     "Scroll the page, or bring an element into view. Returns how far down the page you are.",
     {{"direction", "string", false, {"down", "up", "left", "right"}, "Defaults to down."},
      {"amount", "integer", false, {}, "Pixels. Defaults to 600."},
      {"ref", "string", false, {}, kRef}}},
    {"browser_wait", true,
     "Wait for a number of milliseconds, or until some text appears on the page. With neither, waits for the page to "
     "finish loading.",
     {{"ms", "integer", false, {}, "Milliseconds to wait, at most 10000."},
      {"text", "string", false, {}, "Wait until this text is on the page."},
      {"timeoutMs", "integer", false, {}, "Give up on the text after this long. Defaults to 10000, at most 30000."}}},
    {"browser_screenshot", true, "Take a picture of what the page shows right now, the same pixels the user sees.", {}},
    {"browser_select_option", false, "Choose an option in a select element by its value or its visible label.",
     {{"ref", "string", true, {}, kRef}, {"value", "string", true, {}, "The option's value or its visible text."}}},
    {"browser_console", true,
     "Read what the page wrote to its console since it loaded: errors, warnings and logs, with where in the code they "
     "came from. Uncaught exceptions are included. Use it to find out why a page misbehaves.",
     {{"level", "string", false, {"error", "warning", "all"},
       "The lowest level to show. Defaults to warning, which shows warnings and errors."}}},
    {"browser_network", true,
     "List the requests the page made since it loaded. By default only the ones that failed (a network error, or a "
     "status of 400 and up), with a count of the rest.",
     {{"all", "boolean", false, {}, "List every request, not only the failed ones."}}},
};

// For browser_history this gives
// {"type":"object","properties":{"direction":{"type":"string","enum":["back","forward","reload"]}},"required":["direction"]}.
// For browser_snapshot, properties is an empty object and required is absent.
json::Value input_schema(const BrowserTool& tool) {
  json::Object properties;
  json::Array required;
  for (const Argument& argument : tool.arguments) {
    json::Object schema{{"type", argument.type}};
    // The enum is written only when there are choices, since an empty one would leave no value
    // that is valid.
    if (argument.choices.size() > 0) {
      json::Array choices;
      for (std::string_view choice : argument.choices) choices.emplace_back(choice);
      schema.append("enum", std::move(choices));
    }
    if (!argument.description.empty()) schema.append("description", argument.description);
    properties.append(std::string(argument.name), std::move(schema));
    // The names are collected beside the properties because JSON Schema lists required members on
    // the object and not on each property.
    if (argument.required) required.emplace_back(argument.name);
  }
  json::Object out{{"type", "object"}, {"properties", std::move(properties)}};
  // Left out when no argument is required; older drafts of JSON Schema do not allow an empty list
  // here.
  if (!required.empty()) out.append("required", std::move(required));
  return out;
}

}  // namespace

json::Array agent_tool_list() {
  json::Array list;
  for (const BrowserTool& tool : kBrowserTools) {
    // The openWorldHint is the same for each browser tool, so only readOnlyHint comes from the
    // table. Definitions appended below keep the annotations they arrive with.
    list.emplace_back(json::Object{
        {"name", tool.name},
        {"description", tool.description},
        {"inputSchema", input_schema(tool)},
        {"annotations", json::Object{{"readOnlyHint", tool.read_only}, {"openWorldHint", true}}},
    });
  }
  // The reference is not const so that each definition can be moved into the list instead of
  // copied.
  for (json::Value& tool : orchestration_tools::tool_definitions()) list.push_back(std::move(tool));
  return list;
}

}  // namespace tarn_core::agents::agent_tools
