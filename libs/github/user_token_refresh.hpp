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
#include "core/json_record.hpp"
#include "github/http_transport.hpp"

namespace tarn_github {
namespace catalog_github {

inline constexpr std::string_view kRefreshUnexpected =
    "GitHub returned an unexpected response. Check the GitHub App configuration and try again.";
inline constexpr std::string_view kRefreshRevokedByGitHub =
    "GitHub authorization could not be refreshed. Reconnect GitHub.";
inline constexpr std::string_view kConnectionExpired =
    "The connection expired or was revoked. Disconnect it and sign in again.";
inline constexpr std::string_view kConnectionNotNow =
    "The connection could not be refreshed right now. Try again in a moment.";
inline constexpr std::string_view kRequestUnfinished = "The GitHub request could not finish.";
inline constexpr std::string_view kUserTokenRequired = "A GitHub App user token is required. Reconnect GitHub.";
inline constexpr std::string_view kRefreshTokenRefused = "The GitHub credential cannot be refreshed. Reconnect GitHub.";

inline constexpr std::uint64_t kMaxUserTokenLifetime = 28800;
inline constexpr std::uint64_t kMaxRefreshTokenLifetime = 15897600;
/// A stored token this close to its expiry is refreshed before use.
inline constexpr std::int64_t kRefreshMargin = 30;

/// The 2xx answer of the token endpoint; which members must be there is
/// read_refreshed_token's to say.
struct TokenResponse {
  std::optional<std::string> error;
  std::optional<std::uint32_t> interval;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::uint64_t> refresh_token_expires_in;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
};

/// The body of a refusal of the token endpoint.
struct Refused {
  std::string error;
};

struct RefreshedUserToken {
  std::string access_token;
  std::string refresh_token;  // the old one is spent
  std::uint64_t expires_in = 0;
  std::uint64_t refresh_token_expires_in = 0;
};

/// The user text for an OAuth error code.
std::string_view oauth_error_text(std::string_view code);

/// The new token pair of a successful answer, or the first failing check's text.
std::expected<RefreshedUserToken, std::string_view> read_refreshed_token(const TokenResponse& answer);

/// A 2xx answer as a token pair: an `error` member is a refusal.
std::expected<RefreshedUserToken, std::string_view> refreshed_user_token(const TokenResponse& answer);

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

}  // namespace catalog_github

namespace catalog_github_api {

inline constexpr std::string_view kRefreshPath = "/login/oauth/access_token";
inline constexpr std::size_t kMaxTokenAnswer = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxRefusalBody = 8192;

/// client_id, grant_type, refresh_token, in that order.
tarn_core::FormPairs refresh_form(std::string_view client_id, std::string_view refresh_token);

/// The POST to `web_origin` + "/login/oauth/access_token": the form URL-encoded,
/// no authorization header.
HttpRequest refresh_user_token_request(std::string_view web_origin, const tarn_core::FormPairs& form);

/// A failed refresh answer: a 404 is the client's "repository unavailable",
/// anything else one fixed text.
struct RefreshFailure {
  bool repository_unavailable = false;
  std::string_view text;
};

/// Reads the token endpoint's answer, once the client's rate-limit rule has
/// looked at its status and headers.
std::expected<catalog_github::TokenResponse, RefreshFailure> read_refresh_answer(
    const std::expected<HttpResponse, HttpFailure>& answer);

}  // namespace catalog_github_api
}  // namespace tarn_github

template <>
struct tarn_core::json::Mapping<tarn_github::catalog_github::TokenResponse> {
  using T = tarn_github::catalog_github::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields = std::tuple{
      field("error", &T::error),
      field("interval", &T::interval),
      field("access_token", &T::access_token),
      field("refresh_token", &T::refresh_token),
      field("expires_in", &T::expires_in),
      field("refresh_token_expires_in", &T::refresh_token_expires_in),
      field("token_type", &T::token_type),
      field("scope", &T::scope),
  };
};

template <>
struct tarn_core::json::Mapping<tarn_github::catalog_github::Refused> {
  using T = tarn_github::catalog_github::Refused;
  static constexpr std::string_view name = "Refused";
  static constexpr auto fields = std::tuple{field("error", &T::error)};
};
