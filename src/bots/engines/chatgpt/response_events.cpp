/*
 * Reads the stream's events as JSON and passes on reply text and the completed response, or
 * records why reading ended. feed() hands bytes to the reader, which calls event() back; a false
 * from event() stops the reader, and feed() then returns false as well. The reason is left in
 * finished, gone or failure, and nothing here resets those, so one object serves one stream.
 */
#include "bots/engines/chatgpt/response_events.hpp"

#include <utility>

#include "bots/engines/chatgpt/usage_errors.hpp"
#include "core/json.hpp"
#include "core/json_member.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kStreamTooLong = "The ChatGPT response stream exceeded the local size limit.";
constexpr std::string_view kEventTooLong = "A ChatGPT stream event exceeded the local size limit.";

// The first string among response.error.code, error.code and code.
std::optional<std::string_view> failure_code(const json::Value& event) {
  // A code that is missing or not a string at one place does not end the search.
  for (const auto* code : {member(member(member(&event, "response"), "error"), "code"),
                           member(member(&event, "error"), "code"), member(&event, "code")}) {
    if (code && code->is_string()) return *code->as_string();
  }
  return std::nullopt;
}

}  // namespace

bool ResponseEvents::event(bots::StreamEvent raw) {
  // Reading stops at the completed response, so meeting this marker means that none came.
  if (raw.data == "[DONE]") return fail(kResponseEndedEarly);
  auto parsed = json::parse(raw.data);
  if (!parsed) return fail("ChatGPT returned an unreadable stream event.");
  const auto* type = member(&*parsed, "type");
  // Events without a string type are skipped, as are the kinds not handled below.
  if (!type || !type->is_string()) return true;
  const std::string& kind = *type->as_string();
  if (kind == "response.output_text.delta" || kind == "response.refusal.delta") {
    const auto* delta = member(&*parsed, "delta");
    if (!delta || !delta->is_string()) return fail("ChatGPT returned a stream event without text.");
    return send(TextDelta{*delta->as_string()});
  }
  if (kind == "response.completed") {
    auto* response = parsed->as_object()->find("response");
    // A missing status is accepted, since the event's type already says completed; a different
    // string is not.
    if (const auto* status = member(response, "status"); status && status->is_string()) {
      if (*status->as_string() != "completed") return fail("ChatGPT did not complete the response.");
    }
    auto* fields = response ? response->as_object() : nullptr;
    auto* output = fields ? fields->find("output") : nullptr;
    if (!output || !output->is_array()) return fail("ChatGPT completed the response without output.");
    // Set before sending, so it holds even when the turn has stopped listening; gone is then true
    // as well.
    finished = true;
    send(Completed{std::move(*output->as_array())});
    return false;  // nothing after the completed response is read
  }
  if (kind == "error" || kind == "response.failed" || kind == "response.incomplete") {
    // The failure arrived inside the stream, so there is no HTTP status to go by and the code
    // alone picks the sentence.
    return fail(map_usage_error(failure_code(*parsed), false, 0));
  }
  return true;
}

bool ResponseEvents::feed(EventStreamReader& reader, std::string_view bytes) {
  switch (reader.feed(bytes, *this)) {
    case EventStreamReader::Status::More:
      return true;
    case EventStreamReader::Status::LineTooLong:
    case EventStreamReader::Status::StreamTooLong:
      return fail(kStreamTooLong);
    case EventStreamReader::Status::DataTooLong:
      return fail(kEventTooLong);
    // event() has already noted the reason, so no failure is added here.
    case EventStreamReader::Status::Stopped:
      return false;
  }
  return false;
}

bool ResponseEvents::fail(std::string_view text) {
  if (!failure) failure = std::string(text);
  return false;
}

bool ResponseEvents::send(StreamEvent event) {
  // A turn that no longer listens is not a failure, so failure is left alone and gone tells the
  // two apart.
  if (send_(std::move(event))) return true;
  gone = true;
  return false;
}

}  // namespace tarn::bots::chatgpt_engine
