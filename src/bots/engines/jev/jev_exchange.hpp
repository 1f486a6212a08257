#pragma once
// One POST to the Jev decision service with the person's key, under one
// limit for the whole exchange. A failure is its fixed reason text.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::jev {

inline constexpr std::string_view kJevPath = "/v1/systemone";
/// A success answer larger than this is not read.
inline constexpr std::size_t kMaxAnswerBytes = 256 * 1024;

/// The parsed JSON of a 2xx answer to `body`; otherwise "timed out",
/// "unreachable", "key rejected", "too large", "rate limited", "overloaded",
/// "http error" or "malformed".
std::expected<tarn_core::json::Value, std::string> ask_jev(std::string_view key, const std::string& body,
                                                          std::chrono::milliseconds limit);

}  // namespace tarn::bots::jev
