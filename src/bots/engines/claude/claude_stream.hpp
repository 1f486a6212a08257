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
/// The most bytes of one answer kept: far above any real answer, so only a
/// runaway one is cut, and then stored with kAnswerCutNote where it was cut.
inline constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kAnswerCutNote =
    "\n\n[Tarn cut the answer here: it was longer than 4 MiB, the most Tarn keeps of one answer.]";

/// The outcome a `result` event gives, or none when it does not read.
std::optional<TurnOutcome> read_result_event(const tarn_core::json::Value& event);

class StreamReader {
 public:
  explicit StreamReader(DeltaSink& sink) : sink_(sink) {}

  /// Handles one output line; a line that is not JSON is skipped.
  void line(std::string_view text);
  /// Notes a line too long to be read, such as a result repeating a cut answer.
  void overlong_line() { overlong_line_ = true; }
  /// The text streamed so far, at most kMaxAnswerBytes and the cut note.
  const std::string& reply() const { return reply_; }
  /// The outcome of the latest result event, when one came.
  const std::optional<TurnOutcome>& result() const { return result_; }
  /// The result; without one, after a line too long to read, the streamed
  /// text as the answer; else none.
  std::optional<TurnOutcome> outcome() const;

 private:
  void note_tool_use(const tarn_core::json::Value& block);
  void answer_tool_use(const tarn_core::json::Value& block);
  void add_reply(std::string_view piece);
  TurnOutcome bounded(TurnOutcome outcome) const;

  DeltaSink& sink_;
  std::string reply_;
  bool cut_ = false;
  bool overlong_line_ = false;
  std::optional<TurnOutcome> result_;
  std::map<std::string, std::optional<std::uint16_t>, std::less<>> tool_uses_;  // id to its step
};

}  // namespace tarn::bots::claude
