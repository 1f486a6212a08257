#pragma once
// The JSON-RPC rules every MCP transport applies while it waits: which
// message is the awaited response, what a server's own request is answered,
// and the stop and deadline check made before every send and wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace tarn::bots::mcp {

using Clock = std::chrono::steady_clock;

/// The turn's stop flag (read only here) and the instant an operation gives up.
struct Limits {
  const std::atomic<bool>& stop;
  Clock::time_point deadline;
};

inline constexpr std::string_view kStopped = "The bot turn was stopped.";
inline constexpr std::string_view kTimedOut = "The MCP server did not respond in time.";
inline constexpr std::string_view kUnsupported = "The MCP server did not return a supported protocol response.";
inline constexpr std::string_view kLocalLimit = "The MCP server exceeded a local protocol limit.";
inline constexpr std::size_t kMaxOutgoingBytes = 1048575;
/// How long a waiting transport sleeps between looks at the stop flag and the deadline.
inline constexpr std::chrono::milliseconds kWaitSlice{65};

/// The stop text when the flag is set, else the time-out text once the deadline has passed.
std::expected<void, std::string> check_turn_deadline(const Limits& limits);

/// True for a "2.0" message with the non-negative integer `id` and a result or an error.
bool is_response_to(const tarn_core::json::Value& message, std::uint32_t id);

/// The answer a server's request gets (an empty result for "ping", -32601 for
/// any other method); none for notifications and responses.
std::optional<tarn_core::json::Value> answer_server_request(const tarn_core::json::Value& message);

/// The compact text of `message`, or the local-limit text past 1,048,575 bytes.
std::expected<std::string, std::string> serialize_message(const tarn_core::json::Value& message);

/// The text before the first ";" of a content type, trimmed, is text/event-stream (any case).
bool is_event_stream_type(std::optional<std::string_view> content_type);

}  // namespace tarn::bots::mcp
