#pragma once
// The refresh of a GitHub App account's user token: the form POSTed to
// GitHub's web origin, the reading of its answer, the checks a new token
// pair must pass, and when a stored token is refreshed at all. Tokens never
// reach a text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/form_encode.hpp"
#include "github/catalog_github.hpp"
#include "github/http_transport.hpp"
#include "github/rest_records.hpp"

namespace tarn_github {
namespace catalog_github {

inline constexpr std::string_view kRefreshRevokedByGitHub =
    "GitHub authorization could not be refreshed. Reconnect GitHub.";
inline constexpr std::string_view kConnectionExpired =
    "The connection expired or was revoked. Disconnect it and sign in again.";
inline constexpr std::string_view kConnectionNotNow =
    "The connection could not be refreshed right now. Try again in a moment.";
inline constexpr std::string_view kRequestUnfinished = "The GitHub request could not finish.";

inline constexpr std::uint64_t kMaxUserTokenLifetime = 28800;
inline constexpr std::uint64_t kMaxRefreshTokenLifetime = 15897600;
/// A stored token this close to its expiry is refreshed before use.
inline constexpr std::int64_t kRefreshMargin = 30;

using catalog_github_tokens::TokenResponse;

struct RefreshedUserToken {
  std::string access_token;
  std::string refresh_token;  // the old one is spent
  std::uint64_t expires_in = 0;
  std::uint64_t refresh_token_expires_in = 0;
};

/// The user text for an OAuth error code.
std::string_view oauth_error_text(std::string_view code);

/// The new token pair of a successful answer, or the first failing check's text.
std::expected<RefreshedUserToken, CatalogGitHubError> read_refreshed_token(const TokenResponse& answer);

/// A 2xx answer as a token pair: an `error` member is a refusal.
std::expected<RefreshedUserToken, CatalogGitHubError> refreshed_user_token(const TokenResponse& answer);

/// One refresh of a user token pair: the POST, its answer, the new pair's checks.
std::expected<RefreshedUserToken, CatalogGitHubError> refresh_user_access(const GitHubRestClient& client,
                                                                         std::string_view client_id,
                                                                         std::string_view refresh_token);

/// What to do with a stored GitHub App user token at `now`.
enum class StoredTokenStep {
  Keep,     // no expiry, or more than 30 seconds left
  Refresh,  // about to expire and refreshable
  Expired,  // about to expire with no live refresh token: kConnectionExpired
};
StoredTokenStep stored_token_step(std::optional<std::int64_t> expires_at, std::optional<std::int64_t> refresh_expires_at,
                                  bool has_refresh_token, std::int64_t now);

/// The user text of a failed refresh from the failure's display text: GitHub
/// refusing the refresh token means reconnecting, anything else trying later.
std::string_view refresh_failure_text(std::string_view failure_text);
std::string_view refresh_failure_text(const CatalogGitHubError& failure);

}  // namespace catalog_github

namespace catalog_github_api {

using catalog_github::CatalogGitHubError;
using catalog_github_tokens::TokenResponse;

inline constexpr std::string_view kRefreshPath = "/login/oauth/access_token";
inline constexpr std::size_t kMaxTokenAnswer = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxRefusalBody = 8192;

/// client_id, grant_type, refresh_token, in that order.
tarn_core::FormPairs refresh_form(std::string_view client_id, std::string_view refresh_token);

/// The POST to `web_origin` + "/login/oauth/access_token": the form URL-encoded,
/// no authorization header.
HttpRequest refresh_user_token_request(std::string_view web_origin, const tarn_core::FormPairs& form);

/// Reads the token endpoint's answer, once the client's rate-limit rule has
/// looked at its status and headers.
std::expected<TokenResponse, CatalogGitHubError> read_refresh_answer(
    const std::expected<HttpResponse, HttpFailure>& answer);

/// The POST of `form`, refused while the client's rate-limit pause lasts; a
/// rate-limited answer moves the pause on. Outside any request budget.
std::expected<TokenResponse, CatalogGitHubError> refresh_user_token(const catalog_github::GitHubRestClient& client,
                                                                    const tarn_core::FormPairs& form);

}  // namespace catalog_github_api
}  // namespace tarn_github

