/*
 * Ties one browser sign-in to one loopback port and decides whether a request reaching that port
 * is its callback. provider_endpoints turns a provider into fixed addresses; check_sign_in_address
 * compares a whole authorization URL with them before it is used. open_callback_port joins a fresh
 * listener with random secrets in a CallbackPort, and callback_receiver later measures a request
 * head against that same object. callback_receiver takes the port as const and neither answers,
 * closes nor looks at `deadline`, so one invalid head leaves the port as it was and those steps
 * fall to the caller. callback_page builds the text of the answer.
 */
#include "bots/accounts/callback_port.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <utility>

#include "base/service_origins.hpp"
#include "base/url.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"

namespace tarn::bots::catalog_mcp_oauth {
namespace {

// Both limits count bytes after percent decoding, so "%2B" in a code counts as one.
constexpr std::size_t kCodeLimit = 4096;
constexpr std::size_t kErrorLimit = 128;

// A space (0x20) lies just below the range and empty text fails as well, so neither "code=" nor
// "code=a+b", whose plus decodes to a space, gives a usable code.
bool visible(std::string_view text, std::size_t limit) {
  return !text.empty() && text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7e; });
}

bool draw_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the loop
  // goes on from `filled` until the span is full.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

std::array<std::uint8_t, 32> hmac_sha256(std::span<const std::uint8_t> key, std::string_view text) {
  std::array<std::uint8_t, 32> tag{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), tag.data(), &length) ||
      length != tag.size()) {
    tag.fill(0);
  }
  return tag;
}

std::string as_text(std::span<const std::uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

ProviderEndpoints provider_endpoints(Provider provider) {
  ProviderEndpoints endpoints;
  switch (provider) {
    case Provider::Github:
      endpoints.issuer = service::github_web_origin();
      endpoints.sign_in_path = "/login/oauth/authorize";
      endpoints.label = "GitHub";
      break;
    case Provider::Linear:
      endpoints.issuer = service::linear_mcp_origin();
      endpoints.sign_in_path = "/authorize";
      endpoints.label = "Linear account";
      endpoints.token_endpoint = endpoints.issuer + "/token";
      endpoints.registration_endpoint = endpoints.issuer + "/register";
      endpoints.scope = "read";
      break;
    case Provider::Sentry:
      endpoints.issuer = service::sentry_mcp_origin();
      endpoints.sign_in_path = "/oauth/authorize";
      endpoints.label = "Sentry account";
      endpoints.token_endpoint = endpoints.issuer + "/oauth/token";
      endpoints.registration_endpoint = endpoints.issuer + "/oauth/register";
      break;
  }
  // The host and port are taken from the issuer itself, so the address check follows whatever
  // origin the service functions return.
  if (auto url = parse_url(endpoints.issuer)) {
    endpoints.sign_in_host = url->host.value_or("");
    endpoints.sign_in_port = url->port;
  }
  endpoints.authorization_endpoint = endpoints.issuer + endpoints.sign_in_path;
  // GitHub gets no resource, and its token and registration endpoints stay empty too: the hosted
  // MCP endpoints are set for the other two alone.
  if (provider != Provider::Github) endpoints.resource = endpoints.issuer + "/mcp";
  return endpoints;
}

std::expected<CallbackPort, std::string> open_callback_port(std::string_view expected_issuer,
                                                            std::chrono::milliseconds lifetime) {
  auto listener = callback_http::Listener::open();
  if (!listener) return std::unexpected("Tarn could not open a local callback port.");
  // One draw serves three secrets: bytes 0-31 become the state, 32-63 the PKCE verifier and 64-95
  // the key of the state's tag. The ranges must not overlap, since the state travels through the
  // browser while the verifier and key must not be derivable from it.
  std::array<std::uint8_t, 96> random{};
  // The listener closes with `listener` on the way out.
  if (!draw_random(random)) return std::unexpected("Tarn could not securely start sign-in.");
  const auto state_bytes = std::span<const std::uint8_t>(random).subspan(0, 32);
  const auto verifier_bytes = std::span<const std::uint8_t>(random).subspan(32, 32);
  CallbackPort port;
  port.authority = listener->authority();
  port.redirect_address = "http://" + port.authority + std::string(kCallbackPath);
  port.expected_issuer = std::string(expected_issuer);
  port.state = chatgpt_login::base64url(as_text(state_bytes));
  const chatgpt_login::PkcePair pkce = chatgpt_login::pkce_pair(verifier_bytes);
  port.verifier = pkce.verifier;
  port.challenge = pkce.challenge;
  std::copy(random.begin() + 64, random.end(), port.state_key.begin());
  // The tag covers the base64url text and not the 32 raw bytes, so callback_receiver can tag the
  // state parameter just as it decodes it.
  port.state_tag = hmac_sha256(port.state_key, port.state);
  port.deadline = callback_http::Clock::now() + lifetime;
  port.listener = std::move(*listener);
  // A plain memset before the return could be optimized away; OPENSSL_cleanse is not. The secrets
  // live on in `port`.
  OPENSSL_cleanse(random.data(), random.size());
  return port;
}

bool check_sign_in_address(Provider provider, std::string_view address) {
  const ProviderEndpoints endpoints = provider_endpoints(provider);
  auto url = parse_url(address);
  if (!url) return false;
  // Ports compare as optionals, so an address without a port matches an issuer without one. The
  // query is not compared, as the sign-in's own parameters go there.
  return url->scheme == "https" && url->host == endpoints.sign_in_host && url->port == endpoints.sign_in_port &&
         url->username.empty() &&
         url->password.empty() && !url->fragment && !url->opaque_path && url->pathname() == endpoints.sign_in_path;
}

CallbackCheck callback_receiver(const CallbackPort& port, std::string_view head) {
  // The first empty line must also be the last four bytes, so a head with body bytes or a second
  // request behind it is refused.
  if (!head.ends_with("\r\n\r\n") || head.find("\r\n\r\n") != head.size() - 4) return {};
  auto request = callback_http::parse_head(head);
  if (!request || request->method != "GET") return {};
  const std::string& target = request->target;
  const std::string prefix = std::string(kCallbackPath) + "?";
  if (!target.starts_with(prefix)) return {};
  const std::string_view query = std::string_view(target).substr(prefix.size());
  // This looks at the raw query, before decoding: a literal backslash is refused here, while "%5C"
  // passes on to the checks of the decoded values.
  if (std::any_of(query.begin(), query.end(),
                  [](unsigned char c) { return c <= 0x20 || c == '#' || c == '\\'; })) {
    return {};
  }
  if (!callback_http::plain_request_for(*request, port.authority)) return {};

  std::optional<std::string> iss, code, state, error;
  std::string_view rest = query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // Names are decoded before they are matched, so "%73tate" is `state` too and counts as a
    // repeat of it.
    const std::string name = percent_decode(pair.substr(0, eq), true);
    std::optional<std::string>* slot = name == "iss"     ? &iss
                                       : name == "code"  ? &code
                                       : name == "state" ? &state
                                       : name == "error" ? &error
                                                         : nullptr;
    if (!slot) continue;
    // An empty value fills its slot as well, so "state=&state=x" is refused instead of the second
    // one winning.
    if (*slot) return {};
    *slot = eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
  }
  if (!iss || *iss != port.expected_issuer) return {};
  if (!state) return {};
  const auto tag = hmac_sha256(port.state_key, *state);
  // Comparing two 32-byte tags in constant time keeps the length and the matching prefix of a
  // wrong state out of the timing.
  if (CRYPTO_memcmp(tag.data(), port.state_tag.data(), tag.size()) != 0) return {};
  // Equal means both or neither came; exactly one of them must, so below this line a missing code
  // implies an error.
  if (code.has_value() == error.has_value()) return {};
  if (code) {
    if (!visible(*code, kCodeLimit)) return {};
    return {CallbackCheck::Kind::Code, *code};
  }
  if (!visible(*error, kErrorLimit)) return {};
  return {CallbackCheck::Kind::Refused, *error};
}

// `status` and `text` go in unescaped, so pass fixed wording such as kReceivedPage. The page is
// shown at an address that holds the code and state, hence no-store and no-referrer.
std::string callback_page(std::string_view status, std::string_view text) {
  const std::string body =
      "<!doctype html><meta charset=utf-8><title>Tarn IDE</title><p>" + std::string(text) + "</p>";
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nConnection: close\r\nCache-Control: no-store\r\nContent-Security-Policy: default-src 'none'; "
         "frame-ancestors 'none'\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n\r\n" +
         body;
}

}  // namespace tarn::bots::catalog_mcp_oauth
