/*
 * Refreshes a GitHub App user token and decides when a stored one needs it. refresh_user_access
 * builds the form, sends it through refresh_user_token, and has refreshed_user_token check the
 * pair that comes back. The API half deals with pause, transport and status; the other half deals
 * with the meaning of the members. Failures travel as CatalogGitHubError values holding fixed
 * texts, and refresh_failure_text later recognizes a revoked token by comparing such a text.
 */
#include "github/user_token_refresh.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "core/unix_secs.hpp"
#include "github/catalog_github_api.hpp"

namespace tarn_github {
namespace catalog_github {
namespace {

// Token types are compared without regard to ASCII case and without the locale. The size test
// comes first because std::equal gets no end for kBearer and would read past it on a longer type.
// For 'B' the sum is 66 - 65 + 97 = 98, which is 'b'.
bool bearer_type(std::string_view type) {
  constexpr std::string_view kBearer = "bearer";
  return type.size() == kBearer.size() && std::equal(type.begin(), type.end(), kBearer.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::unexpected<CatalogGitHubError> unexpected_answer() {
  return std::unexpected(CatalogGitHubError::message(texts::kUnexpected));
}

}  // namespace

// Codes match exactly, case included, and an empty or unknown code gets the last text. The code
// itself is never put into the result. The results view constants, so they outlive the argument.
std::string_view oauth_error_text(std::string_view code) {
  if (code == "expired_token" || code == "token_expired") return "This GitHub sign-in has expired. Start a new sign-in.";
  if (code == "access_denied") return "GitHub authorization was canceled. Nothing was connected.";
  // These must return this very constant: refresh_failure_text compares with it to tell the user
  // to reconnect.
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

// The checks run in a fixed order, and the first that fails decides the text. The access token's
// form is judged before the other members, so a token of the wrong kind gets its own message even
// if more is wrong.
std::expected<RefreshedUserToken, CatalogGitHubError> read_refreshed_token(const TokenResponse& answer) {
  if (!answer.access_token) return unexpected_answer();
  if (auto user = check_user_token(*answer.access_token); !user) return std::unexpected(user.error());
  // A scope may be missing or empty, but one with content is refused.
  if (!answer.token_type || !bearer_type(*answer.token_type) || (answer.scope && !answer.scope->empty()) ||
      !answer.refresh_token) {
    return unexpected_answer();
  }
  if (auto refresh = check_refresh_token(*answer.refresh_token); !refresh) return std::unexpected(refresh.error());
  // Absent and zero both fail. With a limit of 28800, the value 28800 passes and 28801 does not.
  const auto within = [](const std::optional<std::uint64_t>& value, std::uint64_t most) {
    return value && *value >= 1 && *value <= most;
  };
  if (!within(answer.expires_in, kMaxUserTokenLifetime) ||
      !within(answer.refresh_token_expires_in, kMaxRefreshTokenLifetime)) {
    return unexpected_answer();
  }
  // Each optional dereferenced here was found present by a check above; a check removed there
  // makes this undefined behavior.
  return RefreshedUserToken{*answer.access_token, *answer.refresh_token, *answer.expires_in,
                            *answer.refresh_token_expires_in};
}

std::expected<RefreshedUserToken, CatalogGitHubError> refreshed_user_token(const TokenResponse& answer) {
  // Looked at before the tokens, so an error wins even when a complete pair stands beside it.
  if (answer.error) return std::unexpected(CatalogGitHubError::message(oauth_error_text(*answer.error)));
  return read_refreshed_token(answer);
}

std::expected<RefreshedUserToken, CatalogGitHubError> refresh_user_access(const GitHubRestClient& client,
                                                                         std::string_view client_id,
                                                                         std::string_view refresh_token) {
  auto answer = catalog_github_api::refresh_user_token(client, catalog_github_api::refresh_form(client_id, refresh_token));
  if (!answer) return std::unexpected(answer.error());
  return refreshed_user_token(*answer);
}

StoredTokenStep stored_token_step(std::optional<std::int64_t> expires_at, std::optional<std::int64_t> refresh_expires_at,
                                  bool has_refresh_token, std::int64_t now) {
  // Without an expiry the token is kept, whatever is known of the refresh token. At now = 1000 the
  // limit is 1030: an expiry of 1031 keeps the token, 1030 does not. The addition saturates
  // because a plain sum could overflow near the largest value.
  if (!expires_at || *expires_at > tarn_core::unix_secs::saturating_add(now, kRefreshMargin)) {
    return StoredTokenStep::Keep;
  }
  // A refresh token that expires exactly now counts as dead, while one with no known expiry counts
  // as live.
  if ((refresh_expires_at && *refresh_expires_at <= now) || !has_refresh_token) return StoredTokenStep::Expired;
  return StoredTokenStep::Refresh;
}

std::string_view refresh_failure_text(std::string_view failure_text) {
  return failure_text == kRefreshRevokedByGitHub ? kConnectionExpired : kConnectionNotNow;
}

// Goes through the display text so that both overloads give the same verdict.
std::string_view refresh_failure_text(const CatalogGitHubError& failure) {
  return refresh_failure_text(github_error_text(failure));
}

}  // namespace catalog_github

namespace catalog_github_api {
namespace {

constexpr std::string_view kAppNotAccepted =
    "GitHub did not accept this application or sign-in. Check the GitHub App settings.";

std::unexpected<CatalogGitHubError> failed(std::string_view text) {
  return std::unexpected(CatalogGitHubError::message(text));
}

}  // namespace

tarn_core::FormPairs refresh_form(std::string_view client_id, std::string_view refresh_token) {
  return {{"client_id", std::string(client_id)},
          {"grant_type", "refresh_token"},
          {"refresh_token", std::string(refresh_token)}};
}

HttpRequest refresh_user_token_request(std::string_view web_origin, const tarn_core::FormPairs& form) {
  HttpRequest request;
  request.method = "POST";
  // The path begins with a slash, so web_origin must not end in one.
  request.url = std::string(web_origin) + std::string(kRefreshPath);
  request.headers = {{"user-agent", "Tarn-IDE GitHub connector"},
                     {"accept", "application/json"},
                     {"content-type", "application/x-www-form-urlencoded"}};
  request.body = tarn_core::form_encode(form);
  request.max_body = kMaxTokenAnswer;
  return request;
}

std::expected<TokenResponse, CatalogGitHubError> read_refresh_answer(
    const std::expected<HttpResponse, HttpFailure>& answer) {
  // A body past the cap still has its status: a refusal is read from its start.
  const bool too_large = !answer && answer.error().kind == HttpFailure::Kind::TooLarge;
  if (!answer && !too_large) return failed(catalog_github::texts::kUnreachable);
  // For a body past the cap, the status and the bytes so far come from the partial response.
  const HttpResponse& response = answer ? *answer : answer.error().partial;
  const long status = response.status;
  if (status == 400 || status == 401 || status == 403 || status == 422) {
    // Only the first 8192 bytes are parsed; substr takes a shorter body whole.
    const std::string_view start = std::string_view(response.body).substr(0, kMaxRefusalBody);
    auto refused = read_answer<catalog_github_tokens::Refused>(start);
    if (!refused) return failed(kAppNotAccepted);
    return failed(catalog_github::oauth_error_text(refused->error));
  }
  if (status == 404) return std::unexpected(CatalogGitHubError::repository_unavailable());
  if (status >= 300 && status <= 399) return failed(catalog_github::texts::kRedirected);
  if (status < 200 || status > 299) return failed(catalog_github::texts::kCouldNotComplete);
  // Tested after the statuses, because a refusal should be explained even when its body is too
  // long. Exactly 2097152 bytes still pass.
  if (too_large || response.body.size() > kMaxTokenAnswer) return failed(catalog_github::texts::kTooMuchData);
  auto read = read_answer<TokenResponse>(response.body);
  if (!read) return failed(catalog_github::texts::kUnexpected);
  return std::move(*read);
}

std::expected<TokenResponse, CatalogGitHubError> refresh_user_token(const catalog_github::GitHubRestClient& client,
                                                                    const tarn_core::FormPairs& form) {
  // During a pause the call ends here and nothing is sent.
  if (auto paused = check_rate_limit_pause(client); !paused) return std::unexpected(paused.error());
  auto answer = client.transport().send(refresh_user_token_request(client.web_origin(), form));
  // The headers matter for the rate limit even if the body was too large, so the partial response
  // is looked at too. Other failures leave no response to look at. The pointer refers into answer
  // and is valid only as long as it lives.
  const HttpResponse* seen = answer ? &*answer
                             : answer.error().kind == HttpFailure::Kind::TooLarge ? &answer.error().partial
                                                                                  : nullptr;
  if (seen) {
    // Comes before the answer is read, since a rate limit sent with 403 would otherwise be taken
    // for a refusal of the sign-in.
    if (auto wait = catalog_github::rate_limit_wait(*seen, client.clock())) return std::unexpected(record_rate_limit(client, *wait));
  }
  return read_refresh_answer(answer);
}

}  // namespace catalog_github_api
}  // namespace tarn_github
