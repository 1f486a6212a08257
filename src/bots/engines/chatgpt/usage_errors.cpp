/*
 * Turns an error answer into one sentence for the person. check_response_status reads the JSON
 * error code from the body, lets map_usage_error choose the sentence by code and then by status,
 * and adds the status and, if it passes the check, the request id. map_usage_error also serves
 * errors that did not come as an HTTP status, for which it ignores `status`.
 */
#include "bots/engines/chatgpt/usage_errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/json.hpp"

namespace tarn::bots::chatgpt_engine {
namespace {

namespace json = tarn_core::json;

constexpr std::string_view kGeneric = "ChatGPT could not complete the request.";

// Compared whole and case-sensitively; a code that is not listed here falls through to the status
// or the generic sentence.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kCodes{{
    {"model_not_found", "This model is not available on the connected ChatGPT account. Refresh the bot's models."},
    {"subscription_sharing_user_not_eligible", "This ChatGPT account or workspace cannot use its plan in Tarn."},
    {"subscription_sharing_usage_unavailable", "ChatGPT could not check plan usage. Try again later."},
    {"subscription_sharing_usage_limit_exceeded",
     "ChatGPT plan usage for Tarn is limited. Check Usage in ChatGPT settings."},
    {"subscription_sharing_unsupported_capability",
     "This ChatGPT plan or model does not support something the bot requested."},
}};

// Written as plain ASCII ranges, so the result does not depend on the locale; "-" and "." are
// refused.
bool request_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Expects the shape {"error": {"code": "..."}}. A body that is not JSON, was cut short, or holds a
// code that is not a string gives nothing, and the status then decides.
std::optional<std::string> error_code(std::string_view body) {
  auto parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto* error = parsed->as_object()->find("error");
  if (!error || !error->is_object()) return std::nullopt;
  const auto* code = error->as_object()->find("code");
  if (!code || !code->is_string()) return std::nullopt;
  return *code->as_string();
}

}  // namespace

// "model_not_found" with status 403 gives the model sentence, an unknown code with 429 gives the
// limit sentence, and a 404 without a known code ends at the generic one.
std::string map_usage_error(std::optional<std::string_view> code, bool from_http, long status) {
  if (code) {
    for (const auto& [known, text] : kCodes) {
      if (*code == known) return std::string(text);
    }
  }
  if (!from_http) return std::string(kGeneric);
  if (status == 401) return "The ChatGPT account no longer authorizes Tarn. Sign in again in Settings.";
  if (status == 403) return "ChatGPT did not allow this account or request.";
  if (status == 429) return "ChatGPT is limiting requests. Try again later.";
  if (status >= 500 && status <= 599) return "ChatGPT is temporarily unavailable. Try again later.";
  return std::string(kGeneric);
}

std::optional<std::string> kept_request_id(const http::Head& head) {
  const auto id = head.header("x-request-id");
  // The 96 bytes include the "req_" prefix, which leaves 92 for the rest. The id ends up inside a
  // sentence, so one odd character drops it whole instead of being cut out.
  if (!id || !id->starts_with("req_") || id->size() > 96 || !std::ranges::all_of(*id, request_id_char)) {
    return std::nullopt;
  }
  return std::string(*id);
}

std::optional<std::string> check_response_status(const http::Head& head, std::string_view error_body) {
  if (head.status >= 200 && head.status <= 299) return std::nullopt;
  const auto code = error_code(error_body.substr(0, kErrorBodyLimit));
  std::string text = map_usage_error(code, true, head.status);
  // A 429 with the id "req_a1" reads "ChatGPT is limiting requests. Try again later. (HTTP 429,
  // request req_a1)".
  if (const auto id = kept_request_id(head)) return fmt::format("{} (HTTP {}, request {})", text, head.status, *id);
  return fmt::format("{} (HTTP {})", text, head.status);
}

}  // namespace tarn::bots::chatgpt_engine
