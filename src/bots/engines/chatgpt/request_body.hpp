#pragma once
// The JSON body of one Responses request of a turn, and the user message
// that starts a turn's input list.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {

/// The most bytes of a body, not counting the picture's Base64 text.
inline constexpr std::size_t kMaxBodyBytes = 1048576;

/// The user message: the text alone, or the text and a PNG picture given as Base64.
tarn_core::json::Value user_message(const std::string& text, const std::optional<std::string>& image_base64_png);

/// The compact body: "model", "instructions", "input", "store" false,
/// "stream" true, then the namespace tool and "parallel_tool_calls" false
/// only when `functions` is not empty. `input` is lent and given back.
std::string request_body(const std::string& model, const std::string& instructions, tarn_core::json::Array& input,
                         const std::vector<tarn_core::json::Value>& functions);

/// Whether `body` stays within 1 MiB once the picture's Base64 text is left out.
bool body_within_limit(const std::string& body, std::size_t image_bytes);

}  // namespace tarn::bots::chatgpt_engine
