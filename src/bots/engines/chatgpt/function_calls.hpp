#pragma once
// The function tools a turn offers the model, and the checks every function
// call it asks for must pass before any of them runs.

#include <cstddef>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {

/// The most bytes of a call's "arguments" text, and of a tool result sent back.
inline constexpr std::size_t kMaxArgumentBytes = 32768;
inline constexpr std::size_t kMaxToolOutputBytes = 32768;

/// A call that passed every check.
struct FunctionCall {
  std::string name;
  std::string call_id;
  tarn_core::json::Object arguments;
};

/// The function tools for `descriptions` ({name, description, inputSchema}):
/// names of "bot_" or "tarn_" and ASCII letters, digits and "_", the first
/// description of a name only, and only those with an "inputSchema" object.
std::vector<tarn_core::json::Value> tool_definitions(const std::vector<tarn_core::json::Value>& descriptions);

/// The one namespace tool "tarn" that carries `functions` in a request.
tarn_core::json::Value namespace_tool(std::vector<tarn_core::json::Value> functions);

/// The checked call of `item`, or the sentence that ends the turn. A call id
/// that passes its checks joins `seen`, even when a later check fails.
std::expected<FunctionCall, std::string> validate_function_call(const tarn_core::json::Value& item,
                                                                const std::vector<tarn_core::json::Value>& offered,
                                                                std::set<std::string>& seen);

/// `output` cut at the last character boundary at or before 32,768 bytes,
/// with the truncation note, when it is longer; unchanged otherwise.
std::string bounded_tool_output(std::string output);

/// Whether a tool's result text reports a failure: a JSON object whose "ok"
/// is false or whose "isError" is true.
bool tool_result_failed(std::string_view result);

}  // namespace tarn::bots::chatgpt_engine
