/*
 * Wraps tool outcomes in the MCP result object and reads string arguments without assuming their
 * shape. required_reason builds on trimmed_member, so an absent, mistyped or blank reason ends in
 * one and the same refusal.
 */
#include "bots/tools/tool_answer.hpp"

#include "core/text_rules.hpp"

namespace tarn::bots::tools {

namespace json = tarn_core::json;
namespace text = tarn_core::text;

json::Value tool_text_result(std::string_view answer, bool is_error) {
  return json::Object{{"content", json::Array{json::Object{{"type", "text"}, {"text", answer}}}},
                      {"isError", is_error}};
}

json::Value outcome_result(const ToolOutcome& outcome) {
  return outcome ? tool_text_result(*outcome, false) : tool_text_result(outcome.error(), true);
}

std::optional<std::string> trimmed_member(const json::Value& arguments, std::string_view key) {
  const json::Object* object = arguments.as_object();
  const json::Value* member = object ? object->find(key) : nullptr;
  const std::string* value = member ? member->as_string() : nullptr;
  if (!value) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode(*value);
  if (trimmed.empty()) return std::nullopt;
  // The view points into the string held by arguments, so the result is copied to outlive it.
  return std::string(trimmed);
}

std::expected<std::string, std::string> required_reason(const json::Value& arguments) {
  auto reason = trimmed_member(arguments, "reason");
  if (!reason) return std::unexpected(std::string(kReasonMissing));
  // Trimming came first, so leading blanks do not use up the 500 characters.
  return std::string(text::first_chars(*reason, 500));
}

}  // namespace tarn::bots::tools
