/*
 * Sends one JSON POST and turns whatever happens to it into a parsed value or one fixed reason.
 * Two callbacks collect the head and the body as they arrive. The checks after the exchange then
 * rank what was seen: time-out, no head, refusing status, oversized body, broken transfer and last
 * unparsable text.
 */
#include "bots/engines/jev/jev_exchange.hpp"

#include <optional>
#include <utility>

#include "base/http_exchange.hpp"
#include "base/service_origins.hpp"

namespace tarn::bots::jev {
namespace {

namespace json = tarn_core::json;

std::string_view status_reason(long status) {
  switch (status) {
    case 401:
    case 403: return "key rejected";
    case 413: return "too large";
    case 429: return "rate limited";
    case 503:
    case 529: return "overloaded";
    default: return "http error";
  }
}

bool succeeded(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<json::Value, std::string> ask_jev(std::string_view key, const std::string& body,
                                               std::chrono::milliseconds limit) {
  http::Request request;
  request.method = "POST";
  request.url = service::jev_origin() + std::string(kJevPath);
  request.headers = {{"authorization", "Bearer " + std::string(key)},
                     {"content-type", "application/json"},
                     {"accept", "application/json"}};
  request.body = body;
  request.timeout = limit;
  request.no_proxy = true;
  std::optional<http::Head> head;
  std::string answer;
  bool too_large = false;
  const auto on_head = [&](const http::Head& got) {
    head = got;
    return succeeded(got.status);  // a refusal's body says nothing the status does not
  };
  const auto on_body = [&](std::string_view bytes) {
    // Tested before appending, so `answer` never grows past the limit: exactly 262144 bytes are
    // kept, and a piece that would pass that stops the transfer.
    if (answer.size() + bytes.size() > kMaxAnswerBytes) {
      too_large = true;
      return false;
    }
    answer.append(bytes);
    return true;
  };
  const auto done = http::exchange(request, on_head, on_body);
  const auto failed = [](std::string_view reason) { return std::unexpected(std::string(reason)); };
  // Running out of time counts as such whether or not the head was in.
  if (!done && done.error().kind == http::Failure::Kind::TimedOut) return failed("timed out");
  if (!head) return failed("unreachable");
  if (!succeeded(head->status)) return failed(status_reason(head->status));
  // Ranked before the `done` check, so a body stopped for its size reads as malformed even when
  // the exchange reports that stop as a failure.
  if (too_large) return failed("malformed");
  if (!done) return failed("unreachable");
  auto parsed = json::parse(answer);
  if (!parsed) return failed("malformed");
  return std::move(*parsed);
}

}  // namespace tarn::bots::jev
