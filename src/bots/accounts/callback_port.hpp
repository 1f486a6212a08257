#pragma once
// The loopback port of a connector's browser sign-in (OAuth with PKCE): the
// secrets of one sign-in, the check of the authorization address before the
// browser goes there, the check of the browser's callback, and its pages.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bots/accounts/callback_http.hpp"

namespace tarn::bots::catalog_mcp_oauth {

enum class Provider { Github, Linear, Sentry };

/// Where a provider signs in and who it says it is in the callback; fixed
/// by provider, never read from configuration.
struct ProviderEndpoints {
  std::string issuer;        // the origin of its hosted service, the callback's `iss`
  std::string sign_in_host;  // the host of its authorization page
  std::optional<std::uint16_t> sign_in_port;  // the issuer's: none, the default, outside a test build
  std::string sign_in_path;
  std::string label;         // the connection's name once signed in
  // The hosted MCP sign-in's endpoints: the issuer followed by a fixed path.
  std::string resource;  // the MCP endpoint the tokens are for
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string registration_endpoint;
  std::optional<std::string> scope;
};
ProviderEndpoints provider_endpoints(Provider provider);

inline constexpr std::chrono::seconds kCallbackLifetime{300};
inline constexpr std::string_view kCallbackPath = "/callback";

struct CallbackPort {
  std::string redirect_address;  // "http://127.0.0.1:{port}/callback"
  std::string authority;         // "127.0.0.1:{port}", the callback's Host
  std::string expected_issuer;
  std::string state;
  std::string verifier;
  std::string challenge;         // S256 of the verifier
  std::array<std::uint8_t, 32> state_key{};
  std::array<std::uint8_t, 32> state_tag{};
  callback_http::Clock::time_point deadline;
  callback_http::Listener listener;
};

/// A port on 127.0.0.1 with fresh secrets, open for `lifetime`; the English
/// sentence when it cannot be opened.
std::expected<CallbackPort, std::string> open_callback_port(
    std::string_view expected_issuer, std::chrono::milliseconds lifetime = kCallbackLifetime);

/// Whether the browser may be sent to `address` for `provider`'s sign-in:
/// https on port 443, the provider's host and path exactly, no user, no fragment.
bool check_sign_in_address(Provider provider, std::string_view address);

struct CallbackCheck {
  enum class Kind { NotValid, Refused, Code };
  Kind kind = Kind::NotValid;
  std::string value;  // the provider's error, or the code
};

/// What one request head (up to and with its empty line) means for `port`.
CallbackCheck callback_receiver(const CallbackPort& port, std::string_view head);

/// The whole HTML answer with `status` ("400 Bad Request") and `text`.
std::string callback_page(std::string_view status, std::string_view text);

inline constexpr std::string_view kInvalidPage = "This sign-in callback is invalid or expired.";
inline constexpr std::string_view kCanceledPage = "Sign-in was canceled. You can close this tab.";
inline constexpr std::string_view kFailedPage = "Sign-in failed. Return to Tarn to try again.";
inline constexpr std::string_view kReceivedPage =
    "Authorization received. You can close this tab and return to Tarn.";

}  // namespace tarn::bots::catalog_mcp_oauth
