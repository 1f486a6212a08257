/*
 * Carries out one tool call as a chain of checks in which the first refusal ends the call: the
 * tool list, then the gate, then the hub. Refusals and answers that the tool itself marks as
 * errors both come back as the unexpected side with a text, so a caller handles one shape of
 * failure.
 */
#include "bots/chatgpt_host/bridge_executor.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "bots/chatgpt_host/trigger_tool_list.hpp"
#include "bots/model/bot_session_key.hpp"

namespace tarn::bots::bot_bridge {

namespace json = tarn_core::json;

namespace {

// Entries that are not objects or have no string name are skipped, so they never match.
bool listed(const json::Array& tools, const std::string& name) {
  for (const json::Value& tool : tools) {
    const json::Object* fields = tool.as_object();
    const json::Value* member = fields ? fields->find("name") : nullptr;
    if (member && member->as_string() && *member->as_string() == name) return true;
  }
  return false;
}

// The text elements of the answer's `content`, joined by line feeds.
std::string answer_text(const json::Value& answer) {
  const json::Object* fields = answer.as_object();
  const json::Value* content = fields ? fields->find("content") : nullptr;
  const json::Array* items = content ? content->as_array() : nullptr;
  std::string text;
  bool first = true;
  if (!items) return text;
  for (const json::Value& item : *items) {
    const json::Object* part = item.as_object();
    const json::Value* type = part ? part->find("type") : nullptr;
    if (!type || !type->as_string() || *type->as_string() != "text") continue;
    const json::Value* piece = part->find("text");
    // The line feed depends on the element, not on its text: "a", a text element without a string,
    // and "b" give "a\n\nb". Elements of other types add nothing.
    if (!first) text += '\n';
    first = false;
    if (piece && piece->as_string()) text += *piece->as_string();
  }
  return text;
}

}  // namespace

ToolCallResult execute_tool_call(const BotToolBridge& bridge, std::string_view session, const std::string& name,
                                 const json::Value& arguments, bool gate_every_call, const json::Array& full_list) {
  const auto ref = parse_bot_session_key(session);
  // A key that does not parse counts as not automatic and gets the full list, as does any channel.
  const bool automatic = ref && !ref->is_channel && is_automatic_thread_id(ref->owner);
  const json::Array tools = automatic ? trigger_tool_list(full_list) : full_list;
  if (!arguments.is_object() || !listed(tools, name)) return std::unexpected(std::string(kFunctionNotAvailable));
  const std::string key(session);
  if (gate_every_call) {
    // A missing gate refuses the call instead of letting it through unchecked.
    if (!bridge.gate) return std::unexpected(std::string(approvals::kNoTurnCheck));
    const json::Value request =
        json::Object{{"tool_name", fmt::format("mcp__tarn-actions__{}", name)}, {"tool_input", arguments}};
    if (auto decision = bridge.gate->decide_tool_call(key, request); !decision.allow) {
      return std::unexpected(std::move(decision.reason));
    }
  }
  if (!bridge.hub) return std::unexpected(std::string(kToolSessionNotAvailable));
  auto answer = bridge.hub->route_tool_request(key, name, arguments);
  if (!answer) return std::unexpected(std::string(kToolSessionNotAvailable));
  std::string text = answer_text(*answer);
  const json::Object* fields = answer->as_object();
  const json::Value* is_error = fields ? fields->find("isError") : nullptr;
  // A missing isError, or one that is not a boolean, counts as success.
  if (is_error && is_error->as_bool() == std::optional<bool>(true)) return std::unexpected(std::move(text));
  return text;
}

}  // namespace tarn::bots::bot_bridge
