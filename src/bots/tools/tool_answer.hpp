#pragma once
// The one answer form of every bot tool call (the MCP tool-call result: one
// text item, then `isError`) and the reader of the `reason` argument of the
// tools that ask the person for something.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::tools {

/// What a tool body yields: the answer text, or the text of its refusal.
using ToolOutcome = std::expected<std::string, std::string>;

inline constexpr std::string_view kReasonMissing = "Informe o motivo com o campo reason.";

/// {"content": [{"type": "text", "text": text}], "isError": is_error}.
tarn_core::json::Value tool_text_result(std::string_view text, bool is_error);

/// tool_text_result of a body's outcome: success or error text.
tarn_core::json::Value outcome_result(const ToolOutcome& outcome);

/// `reason` trimmed of Unicode white space and cut to 500 characters;
/// kReasonMissing when it is absent, not a string or blank.
std::expected<std::string, std::string> required_reason(const tarn_core::json::Value& arguments);

/// The trimmed text of the string member `key`; none when it is absent, not a
/// string, or blank after trimming.
std::optional<std::string> trimmed_member(const tarn_core::json::Value& arguments, std::string_view key);

}  // namespace tarn::bots::tools
