/*
 * Gives each sign-in record its C++ shape and, further down, the JSON shape that tarn_core::json
 * reads and writes for it. Token answers arrive as TokenResponse or RefreshResponse and are kept
 * as a Session, which sits inside Credentials in the state file. Header, Claims and Jwks cover
 * what is needed to check an ID token, and ChatGptStatus is the token-free view that
 * ChatGptAuthChanged carries out. Each struct and its Mapping have to change together. The key
 * texts are the contract with the service, the stored file and the UI, while member names are
 * free.
 */
#pragma once
// The records of the ChatGPT sign-in: the token endpoint's answers, the state
// kept in "chatgpt.json", the ID token's header and claims, the published key
// set, and the status the settings screen shows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots::chatgpt_login {

/// `earliest_refresh_at`: Unix seconds, or an RFC 3339 date-time text.
struct RefreshTime : std::variant<std::int64_t, std::string> {
  using variant::variant;
};

/// The code exchange's answer.
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::string id_token;
  // A lifetime in seconds, unlike Session::expiresAt, which is a moment. The default of 0 fails
  // usable_token_answer, which asks for more than zero.
  std::int64_t expires_in = 0;
  std::string token_type;
  std::string scope;
  // Kept as the service wrote it; refresh_time_seconds turns either form into Unix seconds.
  std::optional<RefreshTime> earliest_refresh_at;
};

/// A refresh's answer.
struct RefreshResponse {
  std::string access_token;
  std::string refresh_token;
  // Optional here but required in TokenResponse: a refresh may answer without a new ID token, and
  // likewise without a scope.
  std::optional<std::string> id_token;
  std::int64_t expires_in = 0;
  std::string token_type;
  std::optional<std::string> scope;
  std::optional<RefreshTime> earliest_refresh_at;
};

// Who a session belongs to. It is kept apart from Session so that the account can still be known
// after the session is dropped.
struct Identity {
  std::string subject;
  std::optional<std::string> email;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// One signed-in session as it is stored. Subject and e-mail are held here as well as in Identity,
// and forget_session copies them across when no account was recorded.
struct Session {
  std::string subject;
  std::optional<std::string> email;
  std::string idToken;
  std::string accessToken;
  std::string refreshToken;
  // Unix seconds, and the moment itself counts as expired: with 1000 here, current_access_token
  // still hands out the token at 999 and refuses at 1000.
  std::int64_t expiresAt = 0;
  // Words separated by whitespace, which has_direct_scope searches for the plan's scope.
  std::string scope;
  // Always a number here, whichever form the service used for its own field.
  std::optional<std::int64_t> earliestRefreshAt;
  friend bool operator==(const Session&, const Session&) = default;
};

// A whole replacement session and the time it was received, held beside the current one. A
// completed refresh leaves none behind, and forget_session clears it together with the session.
struct PendingRefresh {
  Session session;
  std::int64_t receivedAt = 0;
  friend bool operator==(const PendingRefresh&, const PendingRefresh&) = default;
};

/// The content of "chatgpt.json".
struct Credentials {
  // Counts as registered only if valid_issued_client_id accepts it, so the empty default means
  // that no client was issued yet. It stays when the session goes.
  std::string clientId;
  std::string hostId;
  // The account this installation is bound to. It outlives the session, and last_account prefers
  // it to the session's own identity.
  std::optional<Identity> account;
  bool planConsentMissing = false;
  // Empty means signed out, while the other fields can still be filled.
  std::optional<Session> session;
  std::optional<PendingRefresh> pendingRefresh;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

/// The ID token's JOSE header.
struct Header {
  std::string alg;
  std::optional<std::string> kid;
};

/// One audience or several.
struct Audience : std::variant<std::string, std::vector<std::string>> {
  using variant::variant;
};

// The claims read from the ID token; others it may carry have no member here. A token without a
// nonce or an e-mail still yields a record with that member empty, so its absence is for the
// checking code to notice.
struct Claims {
  std::string iss;
  Audience aud;
  std::string sub;
  // Unix seconds, as JWT defines its dates.
  std::int64_t exp = 0;
  std::optional<std::string> nonce;
  std::optional<std::string> email;
};

// One published key. `n` and `e` are the RSA modulus and exponent in base64url; they are optional
// because a key set may also list keys of other types, which have neither.
struct Jwk {
  std::string kty;
  std::optional<std::string> kid;
  std::optional<std::string> n;
  std::optional<std::string> e;
};

struct Jwks {
  std::vector<Jwk> keys;
};

// SignedOut comes first and is also the default phase of a ChatGptStatus. The JSON names are
// mapped one by one below, so they do not depend on the order here.
enum class ChatGptPhase { SignedOut, SigningIn, SignedIn, Failed };

// Holds no token, since this record is what leaves for the UI. The order of the members matters:
// it is also initialized by position, as phase, e-mail, detail.
struct ChatGptStatus {
  ChatGptPhase phase = ChatGptPhase::SignedOut;
  std::optional<std::string> email;
  std::optional<std::string> detail;
  std::optional<std::string> signInUrl;  // while an attempt waits on the browser
  friend bool operator==(const ChatGptStatus&, const ChatGptStatus&) = default;
};

struct ChatGptAuthChanged {
  static constexpr std::string_view kEventName = "chat-gpt-auth-changed";
  ChatGptStatus status;
};

}  // namespace tarn::bots::chatgpt_login

namespace tarn_core::json {

// Untagged, so the JSON value itself picks the alternative: a bare 900 becomes the integer and a
// quoted text the string. The names follow the order of the variant's types.
template <>
struct Mapping<tarn::bots::chatgpt_login::RefreshTime> {
  static constexpr std::string_view name = "RefreshTime";
  static constexpr auto tagging = untagged();
  static constexpr std::array<std::string_view, 2> names = {"Seconds", "Text"};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::TokenResponse> {
  using R = tarn::bots::chatgpt_login::TokenResponse;
  static constexpr std::string_view name = "TokenResponse";
  // Most keys are marked defaulted. The values the members then keep, such as an empty token or a
  // lifetime of 0, are ones that usable_token_answer turns down.
  static constexpr auto fields = std::tuple{
      field("access_token", &R::access_token).defaulted(), field("refresh_token", &R::refresh_token).defaulted(),
      field("id_token", &R::id_token),                     field("expires_in", &R::expires_in).defaulted(),
      field("token_type", &R::token_type).defaulted(),     field("scope", &R::scope).defaulted(),
      field("earliest_refresh_at", &R::earliest_refresh_at)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::RefreshResponse> {
  using R = tarn::bots::chatgpt_login::RefreshResponse;
  static constexpr std::string_view name = "RefreshResponse";
  // No key is marked defaulted here, unlike in TokenResponse.
  static constexpr auto fields = std::tuple{
      field("access_token", &R::access_token), field("refresh_token", &R::refresh_token),
      field("id_token", &R::id_token),         field("expires_in", &R::expires_in),
      field("token_type", &R::token_type),     field("scope", &R::scope),
      field("earliest_refresh_at", &R::earliest_refresh_at)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Identity> {
  using R = tarn::bots::chatgpt_login::Identity;
  static constexpr std::string_view name = "Identity";
  static constexpr auto fields = std::tuple{field("subject", &R::subject), field("email", &R::email)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Session> {
  using R = tarn::bots::chatgpt_login::Session;
  static constexpr std::string_view name = "Session";
  // These keys are camelCase because they belong to the state file and not to the service.
  // Renaming one would make sessions already stored unreadable.
  static constexpr auto fields = std::tuple{
      field("subject", &R::subject),
      field("email", &R::email),
      field("idToken", &R::idToken),
      field("accessToken", &R::accessToken),
      field("refreshToken", &R::refreshToken),
      field("expiresAt", &R::expiresAt),
      field("scope", &R::scope),
      field("earliestRefreshAt", &R::earliestRefreshAt).defaulted().omit_empty()};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::PendingRefresh> {
  using R = tarn::bots::chatgpt_login::PendingRefresh;
  static constexpr std::string_view name = "PendingRefresh";
  static constexpr auto fields = std::tuple{field("session", &R::session), field("receivedAt", &R::receivedAt)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Credentials> {
  using R = tarn::bots::chatgpt_login::Credentials;
  static constexpr std::string_view name = "Credentials";
  // The keys marked defaulted are the ones a state file may lack and still load.
  static constexpr auto fields = std::tuple{
      field("clientId", &R::clientId),
      field("hostId", &R::hostId),
      field("account", &R::account).defaulted().omit_empty(),
      field("planConsentMissing", &R::planConsentMissing).defaulted(),
      field("session", &R::session),
      field("pendingRefresh", &R::pendingRefresh).defaulted().omit_empty()};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Header> {
  using R = tarn::bots::chatgpt_login::Header;
  static constexpr std::string_view name = "Header";
  static constexpr auto fields = std::tuple{field("alg", &R::alg), field("kid", &R::kid)};
};

// The JWT "aud" claim may be one text or a list: "a" reads as One and ["a", "b"] as Many.
template <>
struct Mapping<tarn::bots::chatgpt_login::Audience> {
  static constexpr std::string_view name = "Audience";
  static constexpr auto tagging = untagged();
  static constexpr std::array<std::string_view, 2> names = {"One", "Many"};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Claims> {
  using R = tarn::bots::chatgpt_login::Claims;
  static constexpr std::string_view name = "Claims";
  static constexpr auto fields = std::tuple{field("iss", &R::iss),     field("aud", &R::aud),
                                            field("sub", &R::sub),     field("exp", &R::exp),
                                            field("nonce", &R::nonce), field("email", &R::email)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Jwk> {
  using R = tarn::bots::chatgpt_login::Jwk;
  static constexpr std::string_view name = "Jwk";
  static constexpr auto fields =
      std::tuple{field("kty", &R::kty), field("kid", &R::kid), field("n", &R::n), field("e", &R::e)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::Jwks> {
  using R = tarn::bots::chatgpt_login::Jwks;
  static constexpr std::string_view name = "Jwks";
  static constexpr auto fields = std::tuple{field("keys", &R::keys)};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::ChatGptPhase> {
  using E = tarn::bots::chatgpt_login::ChatGptPhase;
  static constexpr std::string_view name = "ChatGptPhase";
  // The texts the UI receives, so changing one means changing its reader too.
  static constexpr auto names = enum_names<E>(
      {{E::SignedOut, "signedOut"}, {E::SigningIn, "signingIn"}, {E::SignedIn, "signedIn"}, {E::Failed, "failed"}});
};

template <>
struct Mapping<tarn::bots::chatgpt_login::ChatGptStatus> {
  using R = tarn::bots::chatgpt_login::ChatGptStatus;
  static constexpr std::string_view name = "ChatGptStatus";
  static constexpr std::string_view doc = " Where the ChatGPT sign-in stands, as the settings screen shows it.";
  static constexpr auto fields = std::tuple{
      field("phase", &R::phase), field("email", &R::email).doc(" The account signed in, when there is one."),
      field("detail", &R::detail).doc(" Why the last attempt or sign-out did not finish cleanly, in words."),
      field("signInUrl", &R::signInUrl)
          .doc(" The sign-in page while an attempt waits on it, to open by hand when no browser came up.")};
};

template <>
struct Mapping<tarn::bots::chatgpt_login::ChatGptAuthChanged> {
  using R = tarn::bots::chatgpt_login::ChatGptAuthChanged;
  static constexpr std::string_view name = "ChatGptAuthChanged";
  static constexpr std::string_view doc =
      " The ChatGPT sign-in changed: an attempt started, ended, or a sign-out finished.";
  static constexpr auto fields = std::tuple{field("status", &R::status)};
};

}  // namespace tarn_core::json
