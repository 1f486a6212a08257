#pragma once
// The OAuth sign-in of a hosted MCP connector (Linear, Sentry): discovery
// that confirms the provider's fixed endpoints, a fresh public client
// registered at every sign-in, the authorization address with PKCE S256,
// the code exchange, refresh and revocation. Every call blocks on the
// network and belongs on the blocking pool; every failure is one English
// sentence for the user and never carries a token.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/accounts/callback_port.hpp"
#include "bots/accounts/mcp_oauth_grant.hpp"
#include "bots/model/mcp_sign_in_records.hpp"

namespace tarn::bots::catalog_mcp_oauth {

inline constexpr std::string_view kNoAnswer = "The sign-in service did not respond. Try again.";
inline constexpr std::string_view kUnreadable = "The sign-in service returned an unreadable response.";
inline constexpr std::string_view kInvalidAnswer = "The sign-in service returned an invalid response.";
inline constexpr std::string_view kDeclined = "The provider declined the sign-in request.";
inline constexpr std::string_view kReconnect = "This account needs to be reconnected.";
inline constexpr std::string_view kNotAuthorized = "You did not authorize this connection.";
inline constexpr std::string_view kWrongProvider = "The sign-in service metadata did not match the expected provider.";
inline constexpr std::string_view kWrongClient = "The sign-in service did not register the expected desktop client.";
inline constexpr std::string_view kBadAuthorizationUrl = "Invalid catalog authorization URL.";
inline constexpr std::string_view kBadCredentials = "The sign-in service returned invalid credentials.";

/// The endpoints of a stored grant's provider.
ProviderEndpoints endpoints_of(CatalogApp app);

struct SignInRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> content_type;
  std::optional<std::string> body;
};

/// Sends one request of the sign-in and reads its answer's body: a 2xx
/// body, or the sentence that the status, the body or the OAuth error
/// code calls for.
std::expected<std::string, std::string> send_sign_in_request(const SignInRequest& request);

/// One request read as the record `T`.
template <typename T>
std::expected<T, std::string> read_sign_in_answer(const SignInRequest& request) {
  auto body = send_sign_in_request(request);
  if (!body) return std::unexpected(std::move(body.error()));
  auto record = tarn_core::json::from_json<T>(*body);
  if (!record) return std::unexpected(std::string(kInvalidAnswer));
  return std::move(*record);
}

struct PreparedSignIn {
  std::string authorization_address;
  std::string client_id;
};

/// Discovers and checks the provider, registers a client for
/// `redirect_address` and builds the address the browser opens.
std::expected<PreparedSignIn, std::string> prepare_sign_in(const ProviderEndpoints& endpoints,
                                                           std::string_view redirect_address, std::string_view state,
                                                           std::string_view challenge);

/// Whether the discovered documents are those of `endpoints`' provider.
bool metadata_matches(const ProviderEndpoints& endpoints, const ProtectedResource& resource,
                      const AuthorizationServer& server);

/// Whether the registration is the public desktop client asked for.
bool registration_matches(const Registration& registration, std::string_view redirect_address);

/// Trades the callback's code for the grant.
std::expected<OAuthGrant, std::string> exchange_code(CatalogApp app, std::string_view client_id, std::string_view code,
                                                     std::string_view redirect_address, std::string_view verifier);

/// A new grant from a stored one's refresh token.
std::expected<OAuthGrant, std::string> refresh_grant(const OAuthGrant& grant);

/// Revokes the grant's tokens: true when revoked, false when the provider
/// offers no revocation (nothing was sent).
std::expected<bool, std::string> revoke_tokens(const OAuthGrant& grant);

/// The grant a token answer makes, `now` in Unix seconds; `previous_refresh`
/// stays when the answer brings no new refresh token.
std::expected<OAuthGrant, std::string> validate_token_response(CatalogApp app, std::string_view client_id,
                                                               const std::optional<std::string>& previous_refresh,
                                                               const TokenResponse& answer, std::int64_t now);

}  // namespace tarn::bots::catalog_mcp_oauth
