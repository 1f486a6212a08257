/*
 * Runs one POST through http::exchange and sorts what comes back by its status. A 2xx head sends
 * the body bytes through the reader into ResponseEvents, which pushes events to the queue; another
 * status has its body collected for check_response_status. After the exchange a single failure
 * sentence at most is picked, sent as the last event, and the queue is closed.
 */
#include "bots/engines/chatgpt/response_stream.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/service_origins.hpp"
#include "bots/engines/chatgpt/response_events.hpp"
#include "bots/engines/chatgpt/usage_errors.hpp"
#include "bots/mcp/event_stream.hpp"
#include "core/json_member.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoConnection = "Could not connect to ChatGPT.";
constexpr std::string_view kReadFailed = "Could not read the ChatGPT response stream.";

// `streaming` means a 2xx head had arrived, so a break then is a read failure and no longer a
// connection failure.
std::string transport_text(const http::Failure& failure, bool streaming) {
  if (failure.kind == http::Failure::Kind::TimedOut) return std::string(kNoAnswerInTime);
  if (streaming) return std::string(kReadFailed);
  if (failure.connect_timed_out) return std::string(kNoAnswerInTime);
  return std::string(kNoConnection);
}

}  // namespace

void read_response_stream(const std::string& token, const std::string& body, std::chrono::milliseconds time_left,
                          EventQueue& queue, http::TransferStop* stop, const StreamLimits& limits) {
  // Fixed once before the transfer, so a push late in the stream gets what is left of the time and
  // not a fresh allowance.
  const auto deadline = Clock::now() + time_left;
  http::Request request;
  request.method = "POST";
  request.url = service::openai_api_base() + "/responses";
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Content-Type", "application/json"},
                     {"Accept", "text/event-stream"}};
  request.body = body;
  request.timeout = time_left;
  // With 5000 ms left, the default 8000 ms for connecting and 35000 ms for the head both shrink to
  // 5000 ms.
  request.connect_timeout = std::min(limits.connect, time_left);
  request.head_timeout = std::min(limits.head, time_left);
  request.stop = stop;
  request.no_proxy = true;

  // A push that ends in any status but Done is reported to ResponseEvents as false.
  ResponseEvents events([&](StreamEvent event) { return queue.push(event, deadline) == mcp::QueueStatus::Done; });
  EventStreamReader reader(limits.line, limits.event, limits.stream);
  std::optional<http::Head> error_head;
  std::string error_body;
  bool streaming = false;
  const auto on_head = [&](const http::Head& head) {
    if (head.status >= 200 && head.status <= 299) {
      streaming = true;
    } else {
      error_head = head;
    }
    return true;
  };
  const auto on_body = [&](std::string_view bytes) {
    if (error_head) {
      // Cutting the piece to the room left keeps the size from passing the limit, so the
      // subtraction cannot wrap. With 8000 bytes held and 500 arriving, 192 are kept, the size is
      // 8192 and the transfer is told to end.
      error_body.append(bytes.substr(0, kErrorBodyLimit - error_body.size()));
      return error_body.size() < kErrorBodyLimit;
    }
    return events.feed(reader, bytes);
  };
  const auto done = http::exchange(request, on_head, on_body);

  std::optional<std::string> failure = events.failure;
  // The order matters: a finished reply or a departed turn outranks a broken transfer, and an
  // error status outranks the transport result, because on_body itself ends the transfer once the
  // error body is full.
  if (events.gone || events.finished) {
    failure.reset();
  } else if (!failure && error_head) {
    failure = check_response_status(*error_head, error_body);
  } else if (!failure && !done) {
    // Ended without a reason of ours: the turn stopped the transfer.
    if (done.error().kind != http::Failure::Kind::Ended) failure = transport_text(done.error(), streaming);
  } else if (!failure) {
    // The transfer ended normally after a 2xx head, yet the events brought neither a completed
    // response nor a failure.
    failure = std::string(kResponseEndedEarly);
  }
  if (failure) events.send(Failed{std::move(*failure)});
  queue.close();
}

}  // namespace tarn::bots::chatgpt_engine
