#include "github/user_token_refresh.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/unix_secs.hpp"

namespace tarn_github {
namespace catalog_github {
namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// GitHub's user-to-server and refresh token forms: its prefix, then 24 to
// 512 letters, digits, "_" and "-" in all.
bool token_form(std::string_view token, std::string_view prefix) {
  return token.starts_with(prefix) && token.size() >= 24 && token.size() <= 512 &&
         std::all_of(token.begin(), token.end(), [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}

bool bearer_type(std::string_view type) {
  constexpr std::string_view kBearer = "bearer";
  return type.size() == kBearer.size() && std::equal(type.begin(), type.end(), kBearer.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

}  // namespace

std::string_view oauth_error_text(std::string_view code) {
  if (code == "expired_token" || code == "token_expired") return "This GitHub sign-in has expired. Start a new sign-in.";
  if (code == "access_denied") return "GitHub authorization was canceled. Nothing was connected.";
  if (code == "invalid_grant" || code == "bad_refresh_token" || code == "incorrect_refresh_token") {
    return kRefreshRevokedByGitHub;
  }
  if (code == "unauthorized_client" || code == "incorrect_client_credentials") {
    return "GitHub did not accept the GitHub App Client ID. Check the app configuration.";
  }
  if (code == "device_flow_disabled") return "Turn on Device Flow for this GitHub App, then start sign-in again.";
  if (code == "incorrect_device_code") return "GitHub did not accept the device code. Start a new sign-in.";
  return "GitHub did not authorize the connection. Check the GitHub App configuration.";
}

std::expected<RefreshedUserToken, std::string_view> read_refreshed_token(const TokenResponse& answer) {
  if (!answer.access_token) return std::unexpected(kRefreshUnexpected);
  if (!token_form(*answer.access_token, "ghu_")) return std::unexpected(kUserTokenRequired);
  if (!answer.token_type || !bearer_type(*answer.token_type) || (answer.scope && !answer.scope->empty()) ||
      !answer.refresh_token) {
    return std::unexpected(kRefreshUnexpected);
  }
  if (!token_form(*answer.refresh_token, "ghr_")) return std::unexpected(kRefreshTokenRefused);
  const auto within = [](const std::optional<std::uint64_t>& value, std::uint64_t most) {
    return value && *value >= 1 && *value <= most;
  };
  if (!within(answer.expires_in, kMaxUserTokenLifetime) ||
      !within(answer.refresh_token_expires_in, kMaxRefreshTokenLifetime)) {
    return std::unexpected(kRefreshUnexpected);
  }
  return RefreshedUserToken{*answer.access_token, *answer.refresh_token, *answer.expires_in,
                            *answer.refresh_token_expires_in};
}

std::expected<RefreshedUserToken, std::string_view> refreshed_user_token(const TokenResponse& answer) {
  if (answer.error) return std::unexpected(oauth_error_text(*answer.error));
  return read_refreshed_token(answer);
}

StoredTokenStep stored_token_step(std::optional<std::int64_t> expires_at, std::optional<std::int64_t> refresh_expires_at,
                                  bool has_refresh_token, std::int64_t now) {
  if (!expires_at || *expires_at > tarn_core::unix_secs::saturating_add(now, kRefreshMargin)) {
    return StoredTokenStep::Keep;
  }
  if ((refresh_expires_at && *refresh_expires_at <= now) || !has_refresh_token) return StoredTokenStep::Expired;
  return StoredTokenStep::Refresh;
}

std::string_view refresh_failure_text(std::string_view failure_text) {
  return failure_text == kRefreshRevokedByGitHub ? kConnectionExpired : kConnectionNotNow;
}

}  // namespace catalog_github

namespace catalog_github_api {
namespace {

constexpr std::string_view kUnreachable = "Could not reach GitHub securely. Check your connection and try again.";
constexpr std::string_view kTooMuch = "GitHub returned more data than the connector can safely read.";
constexpr std::string_view kAppNotAccepted =
    "GitHub did not accept this application or sign-in. Check the GitHub App settings.";
constexpr std::string_view kRedirected =
    "GitHub redirected this request. Review the repository or application configuration.";
constexpr std::string_view kNotCompleted =
    "GitHub could not complete this request. Check the application configuration and try again.";

std::unexpected<RefreshFailure> failed(std::string_view text) { return std::unexpected(RefreshFailure{false, text}); }

}  // namespace

tarn_core::FormPairs refresh_form(std::string_view client_id, std::string_view refresh_token) {
  return {{"client_id", std::string(client_id)},
          {"grant_type", "refresh_token"},
          {"refresh_token", std::string(refresh_token)}};
}

HttpRequest refresh_user_token_request(std::string_view web_origin, const tarn_core::FormPairs& form) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::string(web_origin) + std::string(kRefreshPath);
  request.headers = {{"user-agent", "Tarn-IDE GitHub connector"},
                     {"accept", "application/json"},
                     {"content-type", "application/x-www-form-urlencoded"}};
  request.body = tarn_core::form_encode(form);
  request.max_body = kMaxTokenAnswer;
  return request;
}

std::expected<catalog_github::TokenResponse, RefreshFailure> read_refresh_answer(
    const std::expected<HttpResponse, HttpFailure>& answer) {
  // A body past the cap still has its status: a refusal is read from its start.
  const bool too_large = !answer && answer.error().kind == HttpFailure::Kind::TooLarge;
  if (!answer && !too_large) return failed(kUnreachable);
  const HttpResponse& response = answer ? *answer : answer.error().partial;
  const long status = response.status;
  const tarn_core::json::ReadRules objects{.objects_only = true};
  if (status == 400 || status == 401 || status == 403 || status == 422) {
    const std::string_view start = std::string_view(response.body).substr(0, kMaxRefusalBody);
    auto refused = tarn_core::json::from_json<catalog_github::Refused>(start, objects);
    if (!refused) return failed(kAppNotAccepted);
    return failed(catalog_github::oauth_error_text(refused->error));
  }
  if (status == 404) return std::unexpected(RefreshFailure{true, {}});
  if (status >= 300 && status <= 399) return failed(kRedirected);
  if (status < 200 || status > 299) return failed(kNotCompleted);
  if (too_large || response.body.size() > kMaxTokenAnswer) return failed(kTooMuch);
  auto read = tarn_core::json::from_json<catalog_github::TokenResponse>(response.body, objects);
  if (!read) return failed(catalog_github::kRefreshUnexpected);
  return std::move(*read);
}

}  // namespace catalog_github_api
}  // namespace tarn_github
