#pragma once
// The requests to the ChatGPT sign-in service: straight to it (no proxy, no
// redirects), 30 seconds each, answers read up to 256 KiB and every failure
// told by its status and OAuth error code, never by the service's own text.

#include <expected>
#include <string>
#include <string_view>

#include "bots/accounts/chatgpt_records.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "bots/accounts/login_error.hpp"

namespace tarn::bots::chatgpt_login {

/// The body of a 2xx answer; a warning names the endpoint, status, code and
/// request id of any other.
std::expected<std::string, LoginError> oauth_request(std::string_view method, const std::string& url,
                                                     const FormPairs* form);

/// POST of a form to the token endpoint, read as a `TokenResponse`.
std::expected<TokenResponse, LoginError> request_tokens(const FormPairs& form);

/// The refresh of a session.
std::expected<RefreshResponse, LoginError> refresh_request(const std::string& refresh_token,
                                                           const std::string& client_id);

/// The published key set.
std::expected<Jwks, LoginError> fetch_key_set();

/// Revokes a refresh token.
std::expected<void, LoginError> revoke_refresh_token(const std::string& refresh_token, const std::string& client_id);

}  // namespace tarn::bots::chatgpt_login
