#pragma once
// Turns the Responses endpoint's stream events into the turn's: pieces of
// reply text, the completed response, or the first failure sentence.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bots/engines/chatgpt/response_stream.hpp"
#include "bots/mcp/event_stream.hpp"

namespace tarn::bots::chatgpt_engine {

inline constexpr std::string_view kResponseEndedEarly = "The ChatGPT response ended before it completed.";

/// Hands one event to the turn; false when the turn no longer listens.
using EventSend = std::function<bool(StreamEvent)>;

class ResponseEvents final : public EventStreamSink {
 public:
  explicit ResponseEvents(EventSend send) : send_(std::move(send)) {}

  bool event(bots::StreamEvent raw) override;

  /// Reads the next `bytes` of the stream through `reader`; false once
  /// reading ends, with the reason in `failure` when it is a failure.
  bool feed(EventStreamReader& reader, std::string_view bytes);

  /// Keeps the first failure; always false, reading ends.
  bool fail(std::string_view text);

  /// Sends `event`; false when the turn no longer listens.
  bool send(StreamEvent event);

  bool finished = false;  // Completed was sent
  bool gone = false;      // the turn stopped listening
  std::optional<std::string> failure;

 private:
  EventSend send_;
};

}  // namespace tarn::bots::chatgpt_engine
