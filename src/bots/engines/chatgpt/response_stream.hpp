#pragma once
// Sends one request of a ChatGPT turn to the Responses endpoint and turns
// the server's event stream into pieces of reply text, the completed
// response, or one failure sentence, handed to the turn through a bounded
// queue. Runs on a thread of its own per request.

#include <string_view>
#include <chrono>
#include <cstddef>
#include <string>
#include <variant>

#include "base/http_exchange.hpp"
#include "bots/mcp/bounded_queue.hpp"
#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {

struct TextDelta {
  std::string text;
};
struct Completed {
  tarn_core::json::Array output;  // the response's output items
};
struct Failed {
  std::string text;
};
using StreamEvent = std::variant<TextDelta, Completed, Failed>;
using EventQueue = mcp::BoundedQueue<StreamEvent>;

/// How many events wait between the stream thread and the turn.
inline constexpr std::size_t kEventQueueCapacity = 8;
/// The turn's answer when its time runs out, in the stream or between rounds.
inline constexpr std::string_view kNoAnswerInTime = "ChatGPT did not answer in time.";

/// The bounds of one request; each time-out is also cut to the turn's time left.
struct StreamLimits {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds head{35000};
  std::size_t line = 2097152;    // one line with its line end
  std::size_t stream = 8388608;  // every line read in all
  std::size_t event = 2097152;   // one event's data stays below this
};

/// The thread name every request's stream runs under.
inline constexpr std::string_view kStreamThreadName = "chatgpt-response";

/// POSTs `body` to the Responses endpoint with `token` and sends what the
/// stream brings into `queue`: deltas, then Completed or Failed, then it
/// closes the queue. Ends quietly once the turn closed the queue or `stop`
/// was stopped; no send waits past `time_left`.
void read_response_stream(const std::string& token, const std::string& body, std::chrono::milliseconds time_left,
                          EventQueue& queue, http::TransferStop* stop, const StreamLimits& limits = {});

}  // namespace tarn::bots::chatgpt_engine
