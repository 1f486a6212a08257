/*
 * Turns tool descriptions into the function tools a request offers, checks the calls the model
 * sends, and prepares results for sending back. namespace_tool wraps a list of tools under the
 * name "tarn", and validate_function_call accepts a call only under that namespace and with a name
 * from the list it is given. Nothing here keeps state: the caller owns the set of seen call ids
 * and has to pass the same one again for a repeated id to be noticed. A refused call comes back as
 * a sentence, not as an exception.
 */
#include "bots/engines/chatgpt/function_calls.hpp"

#include <algorithm>
#include <utility>

#include "core/json_member.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;

// Shared by a wrong namespace, an indirect caller and an unknown name, so the sentence does not
// tell them apart.
constexpr std::string_view kNoSuchTool = "ChatGPT requested a tool this bot does not have.";

bool offered_name(std::string_view name) {
  if (!name.starts_with("bot_") && !name.starts_with("tarn_")) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// A missing or null caller counts as direct; one that is present must be an object whose type is
// "direct".
bool direct_caller(const json::Value& item) {
  const auto* caller = member(item, "caller");
  if (!caller || caller->is_null()) return true;
  const auto* type = string_member(*caller, "type");
  return caller->is_object() && type && *type == "direct";
}

bool is_offered(const std::vector<json::Value>& offered, std::string_view name) {
  return std::ranges::any_of(offered, [&](const json::Value& tool) {
    const auto* offered_name = string_member(tool, "name");
    return offered_name && *offered_name == name;
  });
}

}  // namespace

std::vector<json::Value> tool_definitions(const std::vector<json::Value>& descriptions) {
  std::vector<json::Value> tools;
  std::set<std::string> claimed;
  for (const auto& description : descriptions) {
    const auto* name = string_member(description, "name");
    if (!name || !offered_name(*name)) continue;
    // The first description of a name claims it, even one that is not offered.
    if (!claimed.insert(*name).second) continue;
    const auto* schema = member(description, "inputSchema");
    if (!schema || !schema->is_object()) continue;
    // A missing or non-string description becomes empty text and does not cost the tool its place.
    const auto* text = string_member(description, "description");
    tools.emplace_back(json::Object{{"type", "function"},
                                    {"name", *name},
                                    {"description", text ? *text : std::string()},
                                    {"parameters", *schema},
                                    {"strict", false}});
  }
  return tools;
}

json::Value namespace_tool(std::vector<json::Value> functions) {
  return json::Object{{"type", "namespace"},
                      {"name", "tarn"},
                      {"description", "Tarn bot tools. The app enforces the bot's existing permissions."},
                      {"tools", json::Array(std::move(functions))}};
}

std::expected<FunctionCall, std::string> validate_function_call(const json::Value& item,
                                                                const std::vector<json::Value>& offered,
                                                                std::set<std::string>& seen) {
  const auto* name = string_member(item, "name");
  if (!name) return std::unexpected(std::string("ChatGPT sent an unnamed function call."));
  const auto* space = string_member(item, "namespace");
  if (!space || *space != "tarn" || !direct_caller(item) || offered.empty() || !is_offered(offered, *name)) {
    return std::unexpected(std::string(kNoSuchTool));
  }
  // A missing or null status passes; any other value must be the string "completed", so
  // "in_progress" ends here.
  if (const auto* status = member(item, "status"); status && !status->is_null()) {
    if (!status->is_string() || *status->as_string() != "completed") {
      return std::unexpected(std::string("ChatGPT returned an unfinished function call."));
    }
  }
  const auto* call_id = string_member(item, "call_id");
  if (!call_id || call_id->empty() || call_id->size() > 128) {
    return std::unexpected(std::string("ChatGPT returned a function call without a valid ID."));
  }
  // The insert is both test and record. It follows the length check, so an empty or overlong id
  // never enters the set.
  if (!seen.insert(*call_id).second) return std::unexpected(std::string("ChatGPT repeated a function call ID."));
  const auto* arguments = string_member(item, "arguments");
  // The size is checked before parsing, which bounds the text the parser is given.
  if (!arguments || arguments->size() > kMaxArgumentBytes) {
    return std::unexpected(std::string("ChatGPT sent invalid function arguments."));
  }
  auto parsed = json::parse(*arguments);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("ChatGPT sent invalid function arguments."));
  return FunctionCall{.name = *name, .call_id = *call_id, .arguments = std::move(*parsed->as_object())};
}

std::string bounded_tool_output(std::string output) {
  if (output.size() <= kMaxToolOutputBytes) return output;
  // The index of the first byte to drop, valid because the text is longer than that. With 32,767
  // letters and then a two-byte character, byte 32,768 is a continuation byte, so the cut falls
  // back to 32,767.
  std::size_t cut = kMaxToolOutputBytes;
  // Never split a character: back off continuation bytes.
  while (cut > 0 && (static_cast<unsigned char>(output[cut]) & 0xC0) == 0x80) --cut;
  output.resize(cut);
  // The limit bounds the kept text; the 35 bytes of the note come on top.
  output += "\n[Tarn truncated this tool result.]";
  return output;
}

bool tool_result_failed(std::string_view result) {
  auto parsed = tarn_core::json::parse(result);
  if (!parsed || !parsed->is_object()) return false;
  const auto& fields = *parsed->as_object();
  const auto* ok = fields.find("ok");
  const auto* is_error = fields.find("isError");
  // A member that is not a boolean equals neither literal, so {"ok": "false"} does not count as a
  // failure.
  return (ok && ok->as_bool() == false) || (is_error && is_error->as_bool() == true);
}

}  // namespace tarn::bots::chatgpt_engine
