/*
 * Runs the OAuth calls of a connector from discovery to revocation, all through
 * send_sign_in_request, which turns transport failures and error statuses into user sentences.
 * prepare_sign_in comes first and yields the browser address and a client ID; after the callback,
 * exchange_code trades the code for a grant, which refresh_grant and revoke_tokens later take.
 * Nothing is remembered between calls, so the caller must carry the client ID, the redirect
 * address and the PKCE verifier from the first step to the second. Both ways of getting a grant
 * end in validate_token_response, so new and refreshed tokens obey the same rules.
 */
#include "bots/accounts/mcp_sign_in.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <set>
#include <tuple>

#include "base/http_exchange.hpp"
#include "base/url.hpp"
#include "core/form_encode.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn::bots::catalog_mcp_oauth {
namespace {

// Upper bounds in bytes, inclusive: a body of exactly 65536 bytes is still accepted, one byte more
// is not.
constexpr std::size_t kBodyLimit = 65536;
constexpr std::size_t kTokenLimit = 8192;
constexpr std::size_t kClientIdLimit = 2048;
constexpr std::string_view kFormType = "application/x-www-form-urlencoded";

// The body of the client registration. The defaults ask for a public client without a secret and
// for the same grant types, response type and authentication method that metadata_matches requires
// of the server. prepare_sign_in fills in the redirect address and the scope.
struct RegistrationRequest {
  std::string client_name = "Tarn IDE";
  std::vector<std::string> redirect_uris;
  std::string application_type = "native";
  std::vector<std::string> grant_types = {"authorization_code", "refresh_token"};
  std::vector<std::string> response_types = {"code"};
  std::string token_endpoint_auth_method = "none";
  std::optional<std::string> scope;
};

}  // namespace
}  // namespace tarn::bots::catalog_mcp_oauth

// A specialization has to stand in a namespace enclosing its template and before its first use by
// to_json, so the connector's namespace is closed above and reopened below.
template <>
struct tarn_core::json::Mapping<tarn::bots::catalog_mcp_oauth::RegistrationRequest> {
  using R = tarn::bots::catalog_mcp_oauth::RegistrationRequest;
  static constexpr std::string_view name = "RegistrationRequest";
  static constexpr auto fields = std::tuple{field("client_name", &R::client_name),
                                            field("redirect_uris", &R::redirect_uris),
                                            field("application_type", &R::application_type),
                                            field("grant_types", &R::grant_types),
                                            field("response_types", &R::response_types),
                                            field("token_endpoint_auth_method", &R::token_endpoint_auth_method),
                                            field("scope", &R::scope).omit_empty()};
};

namespace tarn::bots::catalog_mcp_oauth {
namespace {

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

// True for 1 to `limit` characters of printable ASCII without the space. A token or client ID
// containing a blank, a line break or a non-ASCII byte is therefore refused.
bool visible(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7e; });
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Splits on ASCII whitespace and returns the distinct words in sorted order: "write read  write"
// gives "read", "write". Runs of separators yield empty words, which are skipped, and an empty
// scope yields no words.
std::vector<std::string> scope_words(std::string_view scope) {
  std::set<std::string> words;
  std::size_t at = 0;
  while (at < scope.size()) {
    const std::size_t end = scope.find_first_of(" \t\n\f\r", at);
    const std::string_view word = scope.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!word.empty()) words.emplace(word);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {words.begin(), words.end()};
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
}

// Picks the sentence for a 4xx answer from its OAuth `error` code. A body that is not JSON, not an
// object or has no string there counts as a plain refusal. The provider's own wording is never
// passed on to the user.
std::string oauth_error_sentence(const std::string& body) {
  auto parsed = tarn_core::json::parse(body);
  const auto* object = parsed ? parsed->as_object() : nullptr;
  const auto* error = object ? object->find("error") : nullptr;
  const std::string* code = error ? error->as_string() : nullptr;
  if (!code) return std::string(kDeclined);
  if (*code == "temporarily_unavailable") return std::string(kNoAnswer);
  // Both codes mean the stored client or token no longer works, so trying again can't help and
  // only a new sign-in does.
  if (*code == "invalid_client" || *code == "invalid_grant") return std::string(kReconnect);
  if (*code == "access_denied") return std::string(kNotAuthorized);
  return std::string(kDeclined);
}

SignInRequest form_post(std::string url, const tarn_core::FormPairs& form) {
  return {.method = "POST", .url = std::move(url), .content_type = std::string(kFormType),
          .body = tarn_core::form_encode(form)};
}

// Clamps instead of overflowing, which would be undefined for signed numbers. A provider that
// sends the largest possible `expires_in` gets an expiry at the int64 maximum rather than one in
// the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Whatever is not Linear is treated as Sentry, so a further app needs its own branch here before
// it reaches these calls.
Provider provider_of(CatalogApp app) { return app == CatalogApp::Linear ? Provider::Linear : Provider::Sentry; }

}  // namespace

ProviderEndpoints endpoints_of(CatalogApp app) { return provider_endpoints(provider_of(app)); }

std::expected<std::string, std::string> send_sign_in_request(const SignInRequest& request) {
  http::Request sent{.method = request.method, .url = request.url};
  sent.timeout = std::chrono::seconds(12);
  // The request body may hold a code or a refresh token, so no redirect is followed. A 3xx answer
  // ends as kNoAnswer.
  sent.redirects = 0;
  sent.headers.emplace_back("Accept", "application/json");
  if (request.content_type) sent.headers.emplace_back("Content-Type", *request.content_type);
  sent.body = request.body;
  std::string body;
  bool too_long = false;
  bool reading = false;
  auto head = http::exchange(
      sent,
      [&](const http::Head& answer) {
        // Only 2xx and 4xx bodies are wanted, the first as the result and the second for its error
        // code. `reading` also records that such a head arrived, which later separates an
        // unreadable body from no answer.
        reading = (answer.status >= 200 && answer.status <= 299) || (answer.status >= 400 && answer.status <= 499);
        return reading;
      },
      [&](std::string_view bytes) {
        // Tested before appending, so `body` never grows past the limit. `too_long` keeps the
        // reason, since returning false only stops the transfer.
        if (body.size() + bytes.size() > kBodyLimit) {
          too_long = true;
          return false;
        }
        body.append(bytes);
        return true;
      });
  // A head that came in with a wanted status makes any later failure a body that could not be read.
  if (reading && (too_long || !head)) return failure(kUnreadable);
  // Covers a failure before any wanted head. A 503 gives the same sentence, either here or at the
  // end, whichever way the exchange reports a body that was turned down.
  if (!head) return failure(kNoAnswer);
  if (head->status >= 200 && head->status <= 299) return body;
  if (head->status >= 400 && head->status <= 499) return std::unexpected(oauth_error_sentence(body));
  return failure(kNoAnswer);
}

// Compares the two discovered documents with the built-in endpoints. The addresses must be equal
// character for character, so even an added trailing slash fails.
bool metadata_matches(const ProviderEndpoints& endpoints, const ProtectedResource& resource,
                      const AuthorizationServer& server) {
  if (resource.resource != endpoints.resource || !holds(resource.authorization_servers, endpoints.issuer)) {
    return false;
  }
  if (server.issuer != endpoints.issuer || server.authorization_endpoint != endpoints.authorization_endpoint ||
      server.token_endpoint != endpoints.token_endpoint ||
      server.registration_endpoint != endpoints.registration_endpoint) {
    return false;
  }
  // Each of these is something the later steps rely on: S256 for the challenge, "none" because the
  // client has no secret, and both grant types for the exchange and the refresh.
  if (!server.authorization_response_iss_parameter_supported || !holds(server.code_challenge_methods_supported, "S256") ||
      !holds(server.token_endpoint_auth_methods_supported, "none") ||
      !holds(server.grant_types_supported, "authorization_code") ||
      !holds(server.grant_types_supported, "refresh_token") || !holds(server.response_types_supported, "code")) {
    return false;
  }
  // Each scope word must be offered by the resource as well as by the authorization server. A
  // provider without a scope skips this test.
  if (endpoints.scope) {
    for (const std::string& word : scope_words(*endpoints.scope)) {
      if (!holds(resource.scopes_supported, word) || !holds(server.scopes_supported, word)) return false;
    }
  }
  return true;
}

// A `client_secret` in the answer means a confidential client was registered, which this flow
// doesn't use. Exactly one redirect address is allowed, the one asked for, so that a code can't be
// sent to another.
bool registration_matches(const Registration& registration, std::string_view redirect_address) {
  return visible(registration.client_id, kClientIdLimit) && registration.token_endpoint_auth_method == "none" &&
         !registration.client_secret && registration.redirect_uris.size() == 1 &&
         registration.redirect_uris.front() == redirect_address;
}

std::expected<PreparedSignIn, std::string> prepare_sign_in(const ProviderEndpoints& endpoints,
                                                           std::string_view redirect_address, std::string_view state,
                                                           std::string_view challenge) {
  auto resource =
      read_sign_in_answer<ProtectedResource>({.url = endpoints.issuer + "/.well-known/oauth-protected-resource/mcp"});
  if (!resource) return std::unexpected(std::move(resource.error()));
  auto server =
      read_sign_in_answer<AuthorizationServer>({.url = endpoints.issuer + "/.well-known/oauth-authorization-server"});
  if (!server) return std::unexpected(std::move(server.error()));
  // Has to come before the registration, so that no client is created at a service whose metadata
  // differs.
  if (!metadata_matches(endpoints, *resource, *server)) return failure(kWrongProvider);

  RegistrationRequest asked;
  asked.redirect_uris = {std::string(redirect_address)};
  asked.scope = endpoints.scope;
  auto registration = read_sign_in_answer<Registration>({.method = "POST",
                                                         .url = endpoints.registration_endpoint,
                                                         .content_type = "application/json",
                                                         .body = tarn_core::json::to_json(asked)});
  if (!registration) return std::unexpected(std::move(registration.error()));
  if (!registration_matches(*registration, redirect_address)) return failure(kWrongClient);

  auto address = parse_url(endpoints.authorization_endpoint);
  if (!address) return failure(kBadAuthorizationUrl);
  // Only the challenge goes into the address. The caller keeps the verifier behind it for
  // exchange_code, and `state` for comparing with the callback.
  tarn_core::FormPairs query{{"response_type", "code"},
                             {"client_id", registration->client_id},
                             {"redirect_uri", std::string(redirect_address)},
                             {"resource", endpoints.resource},
                             {"state", std::string(state)},
                             {"code_challenge", std::string(challenge)},
                             {"code_challenge_method", "S256"}};
  if (endpoints.scope) query.emplace_back("scope", *endpoints.scope);
  std::string href = address->href();
  // Parameters placed after a "#" would count as the fragment, which a browser does not send to
  // the server.
  if (const auto hash = href.find('#'); hash != std::string::npos) href.resize(hash);
  // Joins to whatever the endpoint already has: ".../authorize" gets "?", ".../authorize?a=b" gets
  // "&", and ".../authorize?" gets nothing, because its question mark is already there.
  href += address->query && !address->query->empty() ? "&" : (address->query ? "" : "?");
  href += tarn_core::form_encode(query);
  return PreparedSignIn{.authorization_address = std::move(href), .client_id = registration->client_id};
}

// Checks a token answer and builds the grant from it. The token type matches in any letter case,
// an empty or overlong token is refused, and so is a lifetime of zero or less. With no
// `expires_in`, `expires_at` stays unset.
std::expected<OAuthGrant, std::string> validate_token_response(CatalogApp app, std::string_view client_id,
                                                               const std::optional<std::string>& previous_refresh,
                                                               const TokenResponse& answer, std::int64_t now) {
  if (!ascii_equal_ignoring_case(answer.token_type, "bearer") || !visible(answer.access_token, kTokenLimit) ||
      (answer.refresh_token && !visible(*answer.refresh_token, kTokenLimit)) ||
      (answer.expires_in && *answer.expires_in <= 0)) {
    return failure(kBadCredentials);
  }
  OAuthGrant grant{.app = app, .access_token = answer.access_token, .client_id = std::string(client_id)};
  if (answer.expires_in) grant.expires_at = saturating_add(now, *answer.expires_in);
  // A provider may replace the refresh token at each use, in which case the new one wins. Without
  // the fallback, an answer that omits it would leave the grant unable to refresh again.
  grant.refresh_token = answer.refresh_token ? answer.refresh_token : previous_refresh;
  return grant;
}

// The client ID and redirect address must be those given to or returned by prepare_sign_in, and
// the verifier must be the one its challenge was made from, or the provider refuses the code.
std::expected<OAuthGrant, std::string> exchange_code(CatalogApp app, std::string_view client_id, std::string_view code,
                                                     std::string_view redirect_address, std::string_view verifier) {
  const ProviderEndpoints endpoints = endpoints_of(app);
  auto answer = read_sign_in_answer<TokenResponse>(form_post(endpoints.token_endpoint,
                                                             {{"grant_type", "authorization_code"},
                                                              {"code", std::string(code)},
                                                              {"client_id", std::string(client_id)},
                                                              {"redirect_uri", std::string(redirect_address)},
                                                              {"code_verifier", std::string(verifier)},
                                                              {"resource", endpoints.resource}}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The clock is read after the answer has arrived, so the lifetime counts from receipt. There is
  // no earlier refresh token to fall back on.
  return validate_token_response(app, client_id, std::nullopt, *answer, unix_now());
}

std::expected<OAuthGrant, std::string> refresh_grant(const OAuthGrant& grant) {
  // Checked before anything is sent: a grant without a usable refresh token or client ID can only
  // be replaced by signing in again.
  if (!grant.refresh_token || !visible(*grant.refresh_token, kTokenLimit) ||
      !visible(grant.client_id, kClientIdLimit)) {
    return failure(kReconnect);
  }
  const ProviderEndpoints endpoints = endpoints_of(grant.app);
  auto answer = read_sign_in_answer<TokenResponse>(form_post(endpoints.token_endpoint,
                                                             {{"grant_type", "refresh_token"},
                                                              {"refresh_token", *grant.refresh_token},
                                                              {"client_id", grant.client_id},
                                                              {"resource", endpoints.resource}}));
  if (!answer) return std::unexpected(std::move(answer.error()));
  // The result is a separate grant and the argument stays unchanged, so the caller must store what
  // is returned or lose a replaced refresh token.
  return validate_token_response(grant.app, grant.client_id, grant.refresh_token, *answer, unix_now());
}

std::expected<bool, std::string> revoke_tokens(const OAuthGrant& grant) {
  const ProviderEndpoints endpoints = endpoints_of(grant.app);
  // The revocation address is read from the server's metadata at each call, and here only the
  // issuer is compared, not the whole document.
  auto server =
      read_sign_in_answer<AuthorizationServer>({.url = endpoints.issuer + "/.well-known/oauth-authorization-server"});
  if (!server) return std::unexpected(std::move(server.error()));
  if (server->issuer != endpoints.issuer) return failure(kNoAnswer);
  if (!server->revocation_endpoint) return false;
  auto revocation = parse_url(*server->revocation_endpoint);
  auto issuer = parse_url(endpoints.issuer);
  // The tokens are posted to this discovered address, so it must be https on the issuer's own host
  // and port, with no user name, password, query or fragment.
  if (!revocation || !issuer || revocation->scheme != "https" || revocation->host != issuer->host ||
      revocation->port != issuer->port || !revocation->username.empty() || !revocation->password.empty() ||
      revocation->query || revocation->fragment) {
    return failure(kNoAnswer);
  }
  std::vector<std::pair<std::string, std::string_view>> tokens;
  if (grant.refresh_token) tokens.emplace_back(*grant.refresh_token, "refresh_token");
  // Compares a string with an optional, and an empty optional never equals a string. The access
  // token is thus sent when there is no refresh token, and left out only when both are the same
  // value.
  if (grant.access_token != grant.refresh_token) tokens.emplace_back(grant.access_token, "access_token");
  for (const auto& [token, hint] : tokens) {
    auto sent = send_sign_in_request(form_post(
        revocation->href(), {{"token", token}, {"token_type_hint", std::string(hint)}, {"client_id", grant.client_id}}));
    // Stops at the first failure, so a refused refresh token means the access token is not sent.
    // Whatever the cause, the caller gets the same retry sentence.
    if (!sent) return failure(kNoAnswer);
  }
  return true;
}

}  // namespace tarn::bots::catalog_mcp_oauth
