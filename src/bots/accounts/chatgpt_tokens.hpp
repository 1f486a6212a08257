#pragma once
// The rules of the ChatGPT sign-in's tokens: the authorize address and its
// PKCE pair, the loopback redirect, which answers are usable, when a session
// may be used or must be refreshed, and the state file "chatgpt.json".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bots/accounts/chatgpt_records.hpp"
#include "bots/accounts/login_error.hpp"
#include "core/base64.hpp"
#include "core/form_encode.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots::chatgpt_login {

inline constexpr std::string_view kPlaceholderClientId = "dynamic_agent_client";
inline constexpr std::string_view kScope =
    "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
inline constexpr std::string_view kPlanScope = "chatgpt.tokens.use.direct";
inline constexpr std::string_view kRedirectPath = "/auth/callback";
inline constexpr std::string_view kAgentNameHint = "Tarn";
inline constexpr std::string_view kAuthorizePath = "/api/accounts/authorize";
inline constexpr std::string_view kTokenPath = "/api/accounts/oauth/token";
inline constexpr std::string_view kKeySetPath = "/.well-known/jwks.json";
inline constexpr std::string_view kRevokePath = "/api/accounts/oauth/revoke";

struct AuthorizeRequest {
  std::string client_id;
  std::string ext_agent_host_id;
  std::string redirect_uri;
  std::string state;
  std::string nonce;
  std::string code_challenge;
  std::optional<std::string> agent_name_hint;
  std::optional<std::string> login_hint;
  bool ask_consent = false;
};

/// The authorize address on the sign-in service's origin.
std::string authorize_url(const AuthorizeRequest& request);

using tarn_core::form_encode;
using tarn_core::FormPairs;

struct PkcePair {
  std::string verifier;
  std::string challenge;
};
PkcePair pkce_pair(std::span<const std::uint8_t> random_bytes);

using tarn_core::base64url;
using tarn_core::base64url_decode;

struct CallbackResult {
  enum class Kind { NotCallback, Refused, Code };
  Kind kind = Kind::NotCallback;
  std::string state;
  std::string code;
  std::optional<std::string> client_id;
};
/// What the request target of the loopback listener's request line means.
CallbackResult parse_callback(std::string_view target);
/// The callback that one request head (as read, up to its empty line) brings
/// the listener at `authority`: only a bodiless GET for that very port with a
/// callback target for `expected_state`; none for anything else.
std::optional<CallbackResult> accepted_callback(std::string_view head, std::string_view authority,
                                                std::string_view expected_state);

bool usable_token_answer(std::string_view access_token, std::string_view refresh_token, std::string_view token_type,
                         std::int64_t expires_in);
/// Only a 400 or 401 with one of the codes of a spent refresh token.
bool is_dead_refresh(const LoginError& error);
bool has_direct_scope(std::string_view scope);
/// Printable ASCII without space, and not empty.
bool visible_token(std::string_view token);
std::expected<std::string, LoginError> current_access_token(const Session& session, std::int64_t now);
std::optional<std::int64_t> refresh_time_seconds(const RefreshTime& value);
std::optional<std::string> registered_client_id(const Credentials& state);
bool valid_issued_client_id(std::string_view client_id);
std::optional<Identity> last_account(const Credentials& state);
void forget_session(Credentials& state);
ChatGptStatus signed_in_status(const Session& session);
std::int64_t now_seconds();
using tarn_core::unix_secs::saturating_add;

/// The state in the file, or none when it is missing or does not read.
std::optional<Credentials> read_state(const std::filesystem::path& file);
/// The file error's text on failure.
std::expected<void, std::string> save_state(const std::filesystem::path& file, const Credentials& state);

}  // namespace tarn::bots::chatgpt_login
