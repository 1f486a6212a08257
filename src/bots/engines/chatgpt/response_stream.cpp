#include "bots/engines/chatgpt/response_stream.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "base/service_origins.hpp"
#include "bots/engines/chatgpt/usage_errors.hpp"
#include "bots/mcp/event_stream.hpp"
#include "core/json_member.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kNoConnection = "Could not connect to ChatGPT.";
constexpr std::string_view kReadFailed = "Could not read the ChatGPT response stream.";
constexpr std::string_view kEndedEarly = "The ChatGPT response ended before it completed.";
constexpr std::string_view kStreamTooLong = "The ChatGPT response stream exceeded the local size limit.";
constexpr std::string_view kEventTooLong = "A ChatGPT stream event exceeded the local size limit.";

// The first string among response.error.code, error.code and code.
std::optional<std::string_view> failure_code(const json::Value& event) {
  for (const auto* code : {member(member(member(&event, "response"), "error"), "code"),
                           member(member(&event, "error"), "code"), member(&event, "code")}) {
    if (code && code->is_string()) return *code->as_string();
  }
  return std::nullopt;
}

// Turns the stream's events into the turn's, and remembers how it ended.
class Events final : public EventStreamSink {
 public:
  Events(EventQueue& queue, Clock::time_point deadline) : queue_(queue), deadline_(deadline) {}

  bool event(bots::StreamEvent raw) override {
    if (raw.data == "[DONE]") return fail(kEndedEarly);
    auto parsed = json::parse(raw.data);
    if (!parsed) return fail("ChatGPT returned an unreadable stream event.");
    const auto* type = member(&*parsed, "type");
    if (!type || !type->is_string()) return true;
    const std::string& kind = *type->as_string();
    if (kind == "response.output_text.delta" || kind == "response.refusal.delta") {
      const auto* delta = member(&*parsed, "delta");
      if (!delta || !delta->is_string()) return fail("ChatGPT returned a stream event without text.");
      return send(TextDelta{*delta->as_string()});
    }
    if (kind == "response.completed") {
      auto* response = parsed->as_object()->find("response");
      if (const auto* status = member(response, "status"); status && status->is_string()) {
        if (*status->as_string() != "completed") return fail("ChatGPT did not complete the response.");
      }
      auto* fields = response ? response->as_object() : nullptr;
      auto* output = fields ? fields->find("output") : nullptr;
      if (!output || !output->is_array()) return fail("ChatGPT completed the response without output.");
      finished = true;
      send(Completed{std::move(*output->as_array())});
      return false;  // nothing after the completed response is read
    }
    if (kind == "error" || kind == "response.failed" || kind == "response.incomplete") {
      return fail(map_usage_error(failure_code(*parsed), false, 0));
    }
    return true;
  }

  bool fail(std::string_view text) {
    if (!failure) failure = std::string(text);
    return false;
  }

  /// Sends `event`; false when the turn no longer listens.
  bool send(StreamEvent event) {
    if (queue_.push(event, deadline_) == mcp::QueueStatus::Done) return true;
    gone = true;
    return false;
  }

  bool finished = false;  // Completed was sent
  bool gone = false;      // the turn stopped listening
  std::optional<std::string> failure;

 private:
  EventQueue& queue_;
  Clock::time_point deadline_;
};

std::string transport_text(const http::Failure& failure, bool streaming) {
  if (failure.kind == http::Failure::Kind::TimedOut) return std::string(kNoAnswerInTime);
  if (streaming) return std::string(kReadFailed);
  if (failure.connect_timed_out) return std::string(kNoAnswerInTime);
  return std::string(kNoConnection);
}

}  // namespace

void read_response_stream(const std::string& token, const std::string& body, std::chrono::milliseconds time_left,
                          EventQueue& queue, http::TransferStop* stop, const StreamLimits& limits) {
  const auto deadline = Clock::now() + time_left;
  http::Request request;
  request.method = "POST";
  request.url = service::openai_api_base() + "/responses";
  request.headers = {{"Authorization", "Bearer " + token},
                     {"Content-Type", "application/json"},
                     {"Accept", "text/event-stream"}};
  request.body = body;
  request.timeout = time_left;
  request.connect_timeout = std::min(limits.connect, time_left);
  request.head_timeout = std::min(limits.head, time_left);
  request.stop = stop;
  request.no_proxy = true;

  Events events(queue, deadline);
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
      error_body.append(bytes.substr(0, kErrorBodyLimit - error_body.size()));
      return error_body.size() < kErrorBodyLimit;
    }
    switch (reader.feed(bytes, events)) {
      case EventStreamReader::Status::More:
        return true;
      case EventStreamReader::Status::LineTooLong:
      case EventStreamReader::Status::StreamTooLong:
        return events.fail(kStreamTooLong);
      case EventStreamReader::Status::DataTooLong:
        return events.fail(kEventTooLong);
      case EventStreamReader::Status::Stopped:
        return false;
    }
    return false;
  };
  const auto done = http::exchange(request, on_head, on_body);

  std::optional<std::string> failure = events.failure;
  if (events.gone || events.finished) {
    failure.reset();
  } else if (!failure && error_head) {
    failure = check_response_status(*error_head, error_body);
  } else if (!failure && !done) {
    // Ended without a reason of ours: the turn stopped the transfer.
    if (done.error().kind != http::Failure::Kind::Ended) failure = transport_text(done.error(), streaming);
  } else if (!failure) {
    failure = std::string(kEndedEarly);
  }
  if (failure) events.send(Failed{std::move(*failure)});
  queue.close();
}

}  // namespace tarn::bots::chatgpt_engine
