#pragma once
// Reads Claude Code's stream-json output one line at a time: text deltas go
// to the sink and the reply buffer, tool uses become activity steps, and the
// last `result` event decides the outcome.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bots/engines/bot_engine.hpp"
#include "core/json.hpp"

namespace tarn::bots::claude {

/// The most tool uses followed at once.
inline constexpr std::size_t kMaxOutstandingToolUses = 128;

/// The outcome a `result` event gives, or none when it does not read.
std::optional<TurnOutcome> read_result_event(const tarn_core::json::Value& event);

class StreamReader {
 public:
  explicit StreamReader(DeltaSink& sink) : sink_(sink) {}

  /// Handles one output line; a line that is not JSON is skipped.
  void line(std::string_view text);
  /// The text streamed so far.
  const std::string& reply() const { return reply_; }
  /// The outcome of the latest result event, when one came.
  const std::optional<TurnOutcome>& result() const { return result_; }

 private:
  void note_tool_use(const tarn_core::json::Value& block);
  void answer_tool_use(const tarn_core::json::Value& block);

  DeltaSink& sink_;
  std::string reply_;
  std::optional<TurnOutcome> result_;
  std::map<std::string, std::optional<std::uint16_t>, std::less<>> tool_uses_;  // id to its step
};

}  // namespace tarn::bots::claude
