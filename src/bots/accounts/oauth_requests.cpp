/*
 * Sends the login's OAuth requests and turns every result into a parsed value or a LoginError. All
 * of them go through oauth_request, which sets the transport rules, limits the body and sorts
 * failures into incomplete exchanges and answers with an error status. The callers build the form,
 * choose the path and parse the body, each with its own error for an answer that does not parse.
 */
#include "bots/accounts/oauth_requests.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>

#include "base/http_exchange.hpp"
#include "base/service_origins.hpp"
#include "bots/accounts/login_log.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "core/log.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

constexpr std::size_t kBodyLimit = 256 * 1024;
constexpr std::string_view kIncomplete = "the OAuth request did not complete";

// 1 to 100 ASCII letters, digits, "-" and "_": the only outside text logged or shown.
bool plain_code(std::string_view text) {
  return !text.empty() && text.size() <= 100 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_';
         });
}

// Gives nothing when the body is not a JSON object, or when "error" is missing, not a string or
// not a plain code, so free text from the server never reaches the log or the error.
std::optional<std::string> error_code(const std::string& body) {
  auto parsed = tarn_core::json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto* error = parsed->as_object()->find("error");
  if (!error || !error->as_string() || !plain_code(*error->as_string())) return std::nullopt;
  return *error->as_string();
}

}  // namespace

// A null `form` sends no body and no content type, as the key set request needs. Only a status
// from 200 to 299 returns the body.
std::expected<std::string, LoginError> oauth_request(std::string_view method, const std::string& url,
                                                     const FormPairs* form) {
  http::Request request{.method = std::string(method), .url = url};
  request.timeout = std::chrono::seconds(30);
  request.no_proxy = true;
  // A redirect is not followed, so the tokens in a form go to the requested address only. A 302
  // ends up as an error status below.
  request.redirects = 0;
  request.headers.emplace_back("Accept", "application/json");
  if (form) {
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(*form);
  }
  std::string body;
  bool too_long = false;
  // The head is accepted whatever its status, because the body of an error answer is needed for
  // its code.
  auto head = http::exchange(
      request, [](const http::Head&) { return true; },
      [&](std::string_view bytes) {
        // Checked before appending, so the body never grows past the limit: exactly 262144 bytes
        // still pass, and one more stops the transfer.
        if (body.size() + bytes.size() > kBodyLimit) {
          too_long = true;
          return false;
        }
        body.append(bytes);
        return true;
      });
  // Stopping early is tracked in its own flag, so a cut body cannot pass for a complete answer
  // even if a head was returned.
  if (!head || too_long || !tarn_core::text::is_utf8(body)) {
    return std::unexpected(LoginError::with_text(LoginError::Kind::Network, std::string(kIncomplete)));
  }
  if (head->status >= 200 && head->status <= 299) return body;
  auto code = error_code(body);
  std::string request_id = "unavailable";
  // The header is outside text too, so it is logged only if it passes the same test as an error
  // code.
  if (auto id = head->header("x-request-id"); id && plain_code(*id)) request_id = std::string(*id);
  tarn_core::log::warn(kLogTarget, "OpenAI OAuth {} returned {} (code {}, request ID {})", url, head->status,
                       code.value_or("unavailable"), request_id);
  return std::unexpected(LoginError::oauth(head->status, std::move(code)));
}

std::expected<TokenResponse, LoginError> request_tokens(const FormPairs& form) {
  auto body = oauth_request("POST", service::chatgpt_auth_origin() + std::string(kTokenPath), &form);
  if (!body) return std::unexpected(body.error());
  auto answer = tarn_core::json::from_json<TokenResponse>(*body);
  if (!answer) return std::unexpected(LoginError::of(LoginError::Kind::NoCredentials));
  return *answer;
}

std::expected<RefreshResponse, LoginError> refresh_request(const std::string& refresh_token,
                                                           const std::string& client_id) {
  const FormPairs form{{"grant_type", "refresh_token"},
                       {"client_id", client_id},
                       {"refresh_token", refresh_token},
                       {"resource", service::openai_api_base()}};
  auto body = oauth_request("POST", service::chatgpt_auth_origin() + std::string(kTokenPath), &form);
  if (!body) return std::unexpected(body.error());
  auto answer = tarn_core::json::from_json<RefreshResponse>(*body);
  if (!answer) return std::unexpected(LoginError::of(LoginError::Kind::NoCredentials));
  return *answer;
}

std::expected<Jwks, LoginError> fetch_key_set() {
  auto body = oauth_request("GET", service::chatgpt_auth_origin() + std::string(kKeySetPath), nullptr);
  if (!body) return std::unexpected(body.error());
  auto keys = tarn_core::json::from_json<Jwks>(*body);
  // Unreadable keys count as a network failure, where an unreadable token answer means that there
  // are no credentials.
  if (!keys) return std::unexpected(LoginError::with_text(LoginError::Kind::Network, "the identity keys were unreadable"));
  return *keys;
}

std::expected<void, LoginError> revoke_refresh_token(const std::string& refresh_token, const std::string& client_id) {
  const FormPairs form{{"token", refresh_token}, {"token_type_hint", "refresh_token"}, {"client_id", client_id}};
  auto body = oauth_request("POST", service::chatgpt_auth_origin() + std::string(kRevokePath), &form);
  // Success depends on the status alone; the body of the answer is ignored.
  if (!body) return std::unexpected(body.error());
  return {};
}

}  // namespace tarn::bots::chatgpt_login
