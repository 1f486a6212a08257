/*
 * Declares the records and the field lists by which the JSON reader fills them, using the same
 * spelling for the C++ members and the JSON names. A member is required unless it is a
 * `std::optional` or its field is marked `defaulted()`. An absent optional stays unset, and an
 * absent defaulted list or flag keeps its empty or false value. One missing required member fails
 * the whole record, so a caller gets either a complete record or an error. Reading checks only
 * presence and JSON types: whether an address, a method or a lifetime is acceptable is left to the
 * code that uses the record.
 */
#pragma once
// The answers a hosted MCP connector's sign-in service gives (its two
// discovery documents, the client registration and the token answer) and
// the sign-in status the Claude Code program prints. Only read, never
// written; members the standards define beyond these are ignored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots::catalog_mcp_oauth {

/// "/.well-known/oauth-protected-resource/mcp".
struct ProtectedResource {
  std::string resource;
  // Required but allowed to be empty: `[]` reads successfully, so code that takes the first entry
  // must check for one.
  std::vector<std::string> authorization_servers;
  // Empty both when the member is absent and when it is sent as `[]`. An explicit null is still
  // refused.
  std::vector<std::string> scopes_supported;
};

/// "/.well-known/oauth-authorization-server".
struct AuthorizationServer {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  // Required by this reader, so a server that does not announce a registration address fails to
  // read as a whole.
  std::string registration_endpoint;
  std::optional<std::string> revocation_endpoint;
  std::vector<std::string> scopes_supported;
  std::vector<std::string> code_challenge_methods_supported;
  std::vector<std::string> token_endpoint_auth_methods_supported;
  std::vector<std::string> grant_types_supported;
  std::vector<std::string> response_types_supported;
  // False covers both a server that says false and one that does not mention the parameter.
  bool authorization_response_iss_parameter_supported = false;
};

/// The dynamic registration's answer.
struct Registration {
  std::string client_id;
  // Unset means the answer did not name a method, which a caller can tell apart from an empty
  // string.
  std::optional<std::string> token_endpoint_auth_method;
  std::optional<std::string> client_secret;  // a secret
  std::vector<std::string> redirect_uris;
};

/// The token endpoint's answer to a code exchange or a refresh.
struct TokenResponse {
  std::string access_token;  // a secret
  std::string token_type;
  // Signed and not range-checked: -5 reads as -5, so a caller has to handle zero and negative
  // lifetimes. Unset means that no lifetime was given, which is different from 0.
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;  // a secret
};

}  // namespace tarn::bots::catalog_mcp_oauth

namespace tarn::bots {

/// What "claude --setting-sources '' auth status" prints.
struct AuthStatus {
  // The initial false applies only to a record built in code. Printed output without this member
  // is an error, not a signed-out status.
  bool loggedIn = false;
};

}  // namespace tarn::bots

namespace tarn_core::json {

template <>
struct Mapping<tarn::bots::catalog_mcp_oauth::ProtectedResource> {
  using R = tarn::bots::catalog_mcp_oauth::ProtectedResource;
  static constexpr std::string_view name = "ProtectedResource";
  static constexpr auto fields =
      std::tuple{field("resource", &R::resource), field("authorization_servers", &R::authorization_servers),
                 field("scopes_supported", &R::scopes_supported).defaulted()};
};

template <>
struct Mapping<tarn::bots::catalog_mcp_oauth::AuthorizationServer> {
  using R = tarn::bots::catalog_mcp_oauth::AuthorizationServer;
  static constexpr std::string_view name = "AuthorizationServer";
  // The four `_supported` lists without `defaulted()` are required, so their absence is reported
  // as a missing field and is not mistaken for an empty list.
  static constexpr auto fields = std::tuple{
      field("issuer", &R::issuer),
      field("authorization_endpoint", &R::authorization_endpoint),
      field("token_endpoint", &R::token_endpoint),
      field("registration_endpoint", &R::registration_endpoint),
      field("revocation_endpoint", &R::revocation_endpoint).defaulted(),
      field("scopes_supported", &R::scopes_supported).defaulted(),
      field("code_challenge_methods_supported", &R::code_challenge_methods_supported),
      field("token_endpoint_auth_methods_supported", &R::token_endpoint_auth_methods_supported),
      field("grant_types_supported", &R::grant_types_supported),
      field("response_types_supported", &R::response_types_supported),
      field("authorization_response_iss_parameter_supported", &R::authorization_response_iss_parameter_supported)
          .defaulted()};
};

template <>
struct Mapping<tarn::bots::catalog_mcp_oauth::Registration> {
  using R = tarn::bots::catalog_mcp_oauth::Registration;
  static constexpr std::string_view name = "Registration";
  static constexpr auto fields =
      std::tuple{field("client_id", &R::client_id), field("token_endpoint_auth_method", &R::token_endpoint_auth_method),
                 field("client_secret", &R::client_secret), field("redirect_uris", &R::redirect_uris)};
};

template <>
struct Mapping<tarn::bots::catalog_mcp_oauth::TokenResponse> {
  using R = tarn::bots::catalog_mcp_oauth::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  // The two optionals need no `defaulted()` to be absent from an object. In the array form, a lone
  // access token is refused for its length, since `token_type` is required.
  static constexpr auto fields =
      std::tuple{field("access_token", &R::access_token), field("token_type", &R::token_type),
                 field("expires_in", &R::expires_in), field("refresh_token", &R::refresh_token)};
};

template <>
struct Mapping<tarn::bots::AuthStatus> {
  using R = tarn::bots::AuthStatus;
  static constexpr std::string_view name = "AuthStatus";
  static constexpr auto fields = std::tuple{field("loggedIn", &R::loggedIn)};
};

}  // namespace tarn_core::json
