/*
 * Builds the authorize address, reads the browser's redirect back and decides what tokens, scopes
 * and stored credentials are good for. A sign-in starts with pkce_pair, whose challenge goes into
 * authorize_url; accepted_callback then vets the raw request head and leaves the query to
 * parse_callback. The remaining functions are small rules over a Session or Credentials that the
 * caller owns. Nothing is shared between calls; only now_seconds, read_state and save_state reach
 * outside, to the clock and the disk.
 */
#include "bots/accounts/chatgpt_tokens.hpp"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "base/service_origins.hpp"
#include "base/url.hpp"
#include "bots/accounts/callback_http.hpp"
#include "core/file_text.hpp"
#include "core/json_record.hpp"
#include "core/private_file.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots::chatgpt_login {
namespace {

constexpr std::size_t kRequestLineLimit = 4096;

// Accepts 1 to 200 letters, digits, "-" or "_". The lambda takes unsigned char because isalnum is
// undefined for negative values.
bool client_id_chars(std::string_view id) {
  return !id.empty() && id.size() <= 200 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
           return std::isalnum(c) || c == '-' || c == '_';
         });
}

}  // namespace

// Optional pairs are left out entirely rather than sent empty. The order is fixed, and the tests
// match the start of the query by it.
std::string authorize_url(const AuthorizeRequest& request) {
  FormPairs pairs{{"client_id", request.client_id}};
  if (request.agent_name_hint) pairs.emplace_back("agent_name_hint", *request.agent_name_hint);
  pairs.emplace_back("ext_agent_host_id", request.ext_agent_host_id);
  pairs.emplace_back("response_type", "code");
  pairs.emplace_back("redirect_uri", request.redirect_uri);
  pairs.emplace_back("scope", std::string(kScope));
  pairs.emplace_back("resource", service::openai_api_base());
  pairs.emplace_back("state", request.state);
  pairs.emplace_back("nonce", request.nonce);
  pairs.emplace_back("code_challenge_method", "S256");
  // Only the challenge travels through the browser. The verifier has to stay with the caller for
  // the code exchange.
  pairs.emplace_back("code_challenge", request.code_challenge);
  if (request.login_hint) pairs.emplace_back("login_hint", *request.login_hint);
  if (request.ask_consent) pairs.emplace_back("prompt", "consent");
  std::string query = form_encode(pairs);
  // A literal "+" is already "%2B"; what is left of "+" are spaces.
  std::string spaced;
  // A scope of "openid profile" is encoded as "openid+profile" and leaves as "openid%20profile".
  for (char c : query) spaced += c == '+' ? std::string("%20") : std::string(1, c);
  return service::chatgpt_auth_origin() + std::string(kAuthorizePath) + "?" + spaced;
}

// The caller supplies the randomness. Without padding, 32 bytes encode to 43 characters, the
// shortest verifier PKCE allows.
PkcePair pkce_pair(std::span<const std::uint8_t> random_bytes) {
  PkcePair pair;
  pair.verifier = base64url(std::string_view(reinterpret_cast<const char*>(random_bytes.data()), random_bytes.size()));
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash covers the verifier's text, not the random bytes, because the text is what the
  // service later receives and hashes again.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(pair.verifier.data()), pair.verifier.size());
  pair.challenge = base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  return pair;
}

CallbackResult parse_callback(std::string_view target) {
  std::string plus_kept;
  // Decoding below would read "+" as a space. Escaped first, "code=a+b" yields "a+b" and the code
  // reaches the exchange unchanged.
  for (char c : target) plus_kept += c == '+' ? std::string("%2B") : std::string(1, c);
  // The target is only a path and query; scheme and host are put in front so that it parses as a
  // full address.
  auto url = parse_url("http://127.0.0.1" + plus_kept);
  if (!url || url->pathname() != kRedirectPath) return {};
  std::optional<std::string> code, state, error, client_id;
  std::string_view query = url->query ? std::string_view(*url->query) : std::string_view();
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    const std::string name = percent_decode(pair.substr(0, eq), true);
    // A name without "=" counts as present with an empty value.
    const std::string value = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    std::optional<std::string>* slot = name == "code"        ? &code
                                       : name == "state"     ? &state
                                       : name == "error"     ? &error
                                       : name == "client_id" ? &client_id
                                                             : nullptr;
    // Unknown parameters are ignored, while a second copy of a known one voids the whole callback:
    // "state=a&state=b" does not say which to believe.
    if (!slot) continue;
    if (*slot) return {};
    *slot = value;
  }
  // The state is required even for a refusal, as the caller compares it in both cases. An error
  // wins over a code sent along with it.
  if (!state) return {};
  if (error) return CallbackResult{.kind = CallbackResult::Kind::Refused, .state = *state};
  if (!code) return {};
  return CallbackResult{.kind = CallbackResult::Kind::Code, .state = *state, .code = *code, .client_id = client_id};
}

std::optional<CallbackResult> accepted_callback(std::string_view head, std::string_view authority,
                                                std::string_view expected_state) {
  // A head without a line end gives npos, which is above the limit, so it is refused too. A line
  // of exactly 4096 bytes passes.
  if (head.find("\r\n") > kRequestLineLimit) return std::nullopt;
  const auto request = callback_http::parse_head(head);
  // Only a bodiless GET for this very port may be the browser's redirect.
  if (!request || request->method != "GET" || !callback_http::plain_request_for(*request, authority)) {
    return std::nullopt;
  }
  CallbackResult result = parse_callback(request->target);
  // A wrong state and a foreign path give the same empty result, so the answer cannot reveal which
  // it was.
  if (result.kind == CallbackResult::Kind::NotCallback || result.state != expected_state) return std::nullopt;
  return result;
}

// Printable ASCII without the space. This also shuts out CR and LF, which would break up a header
// line that carries the token.
bool visible_token(std::string_view token) {
  return !token.empty() &&
         std::all_of(token.begin(), token.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7e; });
}

// The type is compared without regard to case, so "Bearer" and "bearer" both pass; both tokens
// must be present and visible.
bool usable_token_answer(std::string_view access_token, std::string_view refresh_token, std::string_view token_type,
                         std::int64_t expires_in) {
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  return lower(token_type) == "bearer" && expires_in > 0 && visible_token(access_token) &&
         visible_token(refresh_token);
}

// Tells whether a refresh token is spent for good. Status and code must both fit: "invalid_grant"
// with a 503 is not final, nor is a 401 without a code.
bool is_dead_refresh(const LoginError& error) {
  if (error.kind != LoginError::Kind::OAuth || (error.status != 400 && error.status != 401) || !error.code) {
    return false;
  }
  static constexpr std::string_view kDead[] = {"invalid_grant",         "token_expired",         "invalid_refresh_token",
                                               "refresh_token_expired", "refresh_token_reused", "refresh_token_invalidated"};
  return std::find(std::begin(kDead), std::end(kDead), *error.code) != std::end(kDead);
}

// Compares whole words, so a longer scope that merely contains the plan's scope does not count.
// Trailing spaces yield one empty last word, which matches nothing.
bool has_direct_scope(std::string_view scope) {
  std::size_t at = 0;
  while (at < scope.size()) {
    while (at < scope.size() && std::isspace(static_cast<unsigned char>(scope[at]))) ++at;
    std::size_t end = at;
    while (end < scope.size() && !std::isspace(static_cast<unsigned char>(scope[end]))) ++end;
    if (scope.substr(at, end - at) == kPlanScope) return true;
    at = end;
  }
  return false;
}

// Never refreshes and applies no margin: a token with one second left is still handed out. The
// plan is checked first, so a session without it reports that even when it has also expired.
std::expected<std::string, LoginError> current_access_token(const Session& session, std::int64_t now) {
  if (!has_direct_scope(session.scope)) return std::unexpected(LoginError::of(LoginError::Kind::PlanNotEnabled));
  if (now >= session.expiresAt) return std::unexpected(LoginError::of(LoginError::Kind::RefreshTooSoon));
  if (!visible_token(session.accessToken)) return std::unexpected(LoginError::of(LoginError::Kind::SessionGone));
  return session.accessToken;
}

// Empty when the text is not a valid date-time.
std::optional<std::int64_t> refresh_time_seconds(const RefreshTime& value) {
  if (const auto* seconds = std::get_if<std::int64_t>(&value)) return *seconds;
  return tarn_core::unix_secs::rfc3339_seconds(std::get<std::string>(value));
}

// The placeholder is no issued id, so finding it stored still counts as unregistered.
bool valid_issued_client_id(std::string_view client_id) {
  return client_id_chars(client_id) && client_id != kPlaceholderClientId;
}

std::optional<std::string> registered_client_id(const Credentials& state) {
  if (!valid_issued_client_id(state.clientId)) return std::nullopt;
  return state.clientId;
}

// The recorded account comes first; the session's identity serves a state that has a session but
// no account.
std::optional<Identity> last_account(const Credentials& state) {
  if (state.account) return state.account;
  if (state.session) return Identity{state.session->subject, state.session->email};
  return std::nullopt;
}

void forget_session(Credentials& state) {
  // Has to run before the reset below, which destroys the identity it copies. An account already
  // recorded is not overwritten.
  if (!state.account && state.session) state.account = Identity{state.session->subject, state.session->email};
  state.session.reset();
  state.pendingRefresh.reset();
}

ChatGptStatus signed_in_status(const Session& session) {
  ChatGptStatus status{.phase = ChatGptPhase::SignedIn, .email = session.email, .detail = std::nullopt};
  // Without the plan's scope the phase is still SignedIn, and the detail says what is missing.
  if (!has_direct_scope(session.scope)) status.detail = LoginError::of(LoginError::Kind::PlanNotEnabled).message();
  return status;
}

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A system clock set before 1970 gives 0 rather than a negative time.
  return std::max<std::int64_t>(seconds, 0);
}

// A missing, unreadable or malformed file all give the same empty result, so a caller that must
// tell them apart has to look at the file itself.
std::optional<Credentials> read_state(const std::filesystem::path& file) {
  auto text = tarn_core::read_regular_file(file);
  if (!text) return std::nullopt;
  auto state = tarn_core::json::from_json<Credentials>(*text);
  if (!state) return std::nullopt;
  return *state;
}

std::expected<void, std::string> save_state(const std::filesystem::path& file, const Credentials& state) {
  auto written = tarn_core::private_file::write_private_file(file, tarn_core::json::to_json(state));
  // Path and system message only, such as "No space left on device", and nothing of the state,
  // since this text can reach the user.
  if (!written) return std::unexpected(written.error().path.string() + ": " + written.error().code.message());
  return {};
}

}  // namespace tarn::bots::chatgpt_login
