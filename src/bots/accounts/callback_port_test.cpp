// A connector sign-in's callback port on a real loopback socket: the test is
// the browser, sending the redirect and whatever else may reach the port.

#include "bots/accounts/oauth_callback_responder.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bots/accounts/callback_port.hpp"
#include "bots/accounts/chatgpt_tokens.hpp"
#include "core/json.hpp"
#include "support/loopback_ports.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::bot_catalog {
namespace {

namespace oauth = catalog_mcp_oauth;
using oauth::Provider;

// Goes into the query unencoded: callback_receiver splits at "&" and at the first "=", so the
// colon and slashes come through unchanged.
constexpr std::string_view kIssuer = "https://mcp.linear.app";

// Sends `request` to the port of `authority` ("127.0.0.1:PORT") and reads the whole answer.
std::string send_raw(const std::string& authority, const std::string& request) {
  const auto port = static_cast<std::uint16_t>(std::stoi(authority.substr(authority.find(':') + 1)));
  return test_support::exchange_raw(port, request);
}

// One sign-in waiting on its port, with the exchange the test gives it.
struct SignIn {
  // Held by pointer so that the destructor can end it ahead of the members declared below it.
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .blocking_threads = 2});
  std::string authority;
  std::string state;
  std::string redirect;
  std::string verifier;
  std::mutex lock;
  std::vector<AuthorizationCode> exchanged;
  std::promise<SignInOutcome> outcome;
  // Must stay below `outcome`: members are initialized in the order they are declared, and this
  // one asks the promise for its future.
  std::future<SignInOutcome> delivered = outcome.get_future();
  // Stays empty when the port could not be opened, which is why tests assert it before they use
  // the other members.
  std::optional<CallbackWait> wait;

  SignIn(std::function<std::expected<tarn_core::json::Value, std::string>()> answer,
         std::chrono::milliseconds lifetime = oauth::kCallbackLifetime) {
    auto port = oauth::open_callback_port(kIssuer, lifetime);
    if (!port) return;
    // These copies have to be made before `port` is moved into the PendingSignIn below; afterwards
    // its strings no longer hold dependable values.
    authority = port->authority;
    state = port->state;
    redirect = port->redirect_address;
    verifier = port->verifier;
    // Both callbacks capture `this`, so a SignIn has to stay where it was built; its mutex already
    // rules out copying and moving.
    wait.emplace(oauth_callback_responder(
        *runtime, PendingSignIn{.provider = Provider::Linear,
                               .port = std::move(*port),
                               .exchange =
                                   [this, answer](const AuthorizationCode& code) {
                                     {
                                       // The inner scope drops the lock before answer() runs, so
                                       // it covers the push alone.
                                       std::lock_guard guard(lock);
                                       exchanged.push_back(code);
                                     }
                                     return answer();
                                   },
                               .deliver = [this](SignInOutcome result) { outcome.set_value(std::move(result)); }}));
  }
  // Without this order the members would go in reverse of their declaration, and `outcome`,
  // `exchanged` and `lock` would be gone while the runtime could still run a callback that uses
  // them.
  ~SignIn() {
    wait.reset();
    runtime.reset();  // joins the task before the rest goes
  }
  std::string send(const std::string& request) { return send_raw(authority, request); }
  // `code` is inserted as given, so a test passes it already percent-encoded: "a%2Bb" stands for
  // "a+b".
  std::string query(const std::string& code = "the-code") {
    return "code=" + code + "&state=" + state + "&iss=" + std::string(kIssuer);
  }
  std::string request(const std::string& query_text) {
    return "GET /callback?" + query_text + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
  }
  // None means that nothing was delivered within `limit`; a delivered failure is a filled optional
  // holding an error. get() empties the future, so take the result once per SignIn.
  std::optional<SignInOutcome> result(std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (delivered.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return delivered.get();
  }
};

std::expected<tarn_core::json::Value, std::string> a_grant() {
  return tarn_core::json::parse(R"({"kind":"officialmcp"})").value();
}

TEST(CallbackPort, OpensWithFreshSecretsForOneSignIn) {
  auto port = oauth::open_callback_port(kIssuer);
  ASSERT_TRUE(port) << port.error();
  EXPECT_EQ(port->redirect_address, "http://" + port->authority + "/callback");
  EXPECT_EQ(port->authority.rfind("127.0.0.1:", 0), 0u);
  // 32 bytes are 256 bits, and base64url without padding carries 6 bits a character: 42 characters
  // hold 252, so a 43rd is needed.
  EXPECT_EQ(port->state.size(), 43u);
  EXPECT_EQ(port->verifier.size(), 43u);
  EXPECT_NE(port->state, port->verifier);
  // Decodes the verifier back to its 32 bytes and derives the pair anew, which shows that the
  // challenge belongs to this verifier. The decoded temporary lives until the whole expression
  // ends, so the span stays valid.
  EXPECT_EQ(port->challenge, chatgpt_login::pkce_pair(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(
                                     chatgpt_login::base64url_decode(port->verifier)->data()),
                                 32))
                                 .challenge);
  auto other = oauth::open_callback_port(kIssuer);
  ASSERT_TRUE(other);
  EXPECT_NE(other->state, port->state);
  // Both listeners are still open here, so the system cannot have given them the same port.
  EXPECT_NE(other->authority, port->authority);
}

TEST(CallbackPort, ChecksTheSignInAddressBeforeTheBrowserGoesThere) {
  struct Case {
    Provider provider;
    const char* address;
    bool allowed;
  };
  // The refused addresses mostly stray from an allowed one in a single part: port, scheme,
  // trailing slash, fragment, user, host suffix or path. The explicit ":443" is allowed because it
  // is the default port of https.
  const Case cases[] = {
      {Provider::Linear, "https://mcp.linear.app/authorize?client_id=a&state=b", true},
      {Provider::Linear, "https://mcp.linear.app:443/authorize", true},
      {Provider::Linear, "https://mcp.linear.app:8443/authorize", false},
      {Provider::Linear, "http://mcp.linear.app/authorize", false},
      {Provider::Linear, "https://mcp.linear.app/authorize/", false},
      {Provider::Linear, "https://mcp.linear.app/authorize#x", false},
      {Provider::Linear, "https://user@mcp.linear.app/authorize", false},
      {Provider::Linear, "https://mcp.linear.app.evil.test/authorize", false},
      {Provider::Linear, "https://mcp.linear.app/oauth/authorize", false},
      {Provider::Sentry, "https://mcp.sentry.dev/oauth/authorize?x=1", true},
      {Provider::Sentry, "https://mcp.sentry.dev/authorize", false},
      {Provider::Github, "https://github.com/login/oauth/authorize?client_id=x", true},
      {Provider::Github, "https://github.com:8443/login/oauth/authorize", false},
      {Provider::Github, "not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::check_sign_in_address(c.provider, c.address), c.allowed) << c.address;
}

// A single sign-in takes the whole list of bad requests and then the good one, so the test also
// proves that a refusal neither ends the wait nor uses up the state.
TEST(CallbackPort, RefusesWhatIsNotTheBrowsersCallbackAndKeepsWaiting) {
  SignIn sign_in(a_grant);
  ASSERT_TRUE(sign_in.wait);
  const std::string host = sign_in.authority;
  std::string wrong_state = sign_in.query();
  // Skips the six characters of "state=" to reach the state's first character, which is then
  // swapped for a different one. The length stays 43, so only the content can cause the refusal.
  const std::size_t at = wrong_state.find("state=") + 6;
  wrong_state[at] = wrong_state[at] == 'A' ? 'B' : 'A';
  const std::string invalid_page = oauth::callback_page("400 Bad Request", oauth::kInvalidPage);
  const std::string valid = sign_in.query();

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"wrong state", sign_in.request(wrong_state)},
      {"no state", sign_in.request("code=c&iss=" + std::string(kIssuer))},
      {"no iss", sign_in.request("code=c&state=" + sign_in.state)},
      {"another iss", sign_in.request("code=c&state=" + sign_in.state + "&iss=https://mcp.sentry.dev")},
      {"code and error", sign_in.request(valid + "&error=access_denied")},
      {"state twice", sign_in.request(valid + "&state=" + sign_in.state)},
      {"no code", sign_in.request("state=" + sign_in.state + "&iss=" + std::string(kIssuer))},
      {"POST", "POST /callback?" + valid + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n"},
      {"root", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"transfer-encoding",
       "GET /callback?" + valid + " HTTP/1.1\r\nHost: " + host + "\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"content-length", "GET /callback?" + valid + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 1\r\n\r\n"},
      {"wrong Host", "GET /callback?" + valid + " HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"},
      {"no Host", "GET /callback?" + valid + " HTTP/1.1\r\n\r\n"},
      {"HTTP/2", "GET /callback?" + valid + " HTTP/2\r\nHost: " + host + "\r\n\r\n"},
      {"backslash", sign_in.request(valid + "&x=\\")},
      {"a form's + is a space, not a code byte", sign_in.request(sign_in.query("a+b"))},
      {"16,385-byte head", "GET /callback?" + valid + " HTTP/1.1\r\nHost: " + host + "\r\nX: " +
                               std::string(16385 - valid.size() - host.size() - 36, 'a')},
  };
  // The fixed parts take 36 bytes: 14 for "GET /callback?", 17 from " HTTP/1.1" through "Host: ",
  // and 5 for the line break and "X: ". The total is one byte over kHeadLimit, and no empty line
  // follows, so the size alone ends the reading.
  ASSERT_EQ(refused.back().second.size(), 16385u);
  for (const auto& [name, request] : refused) {
    EXPECT_EQ(sign_in.send(request), invalid_page) << name;
    // A wait of zero only looks: timeout here means that the refused request delivered no outcome.
    EXPECT_EQ(sign_in.delivered.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << name;
  }
  EXPECT_TRUE(sign_in.exchanged.empty());

  // The answer is spelled out instead of built with callback_page, so a change to the headers or
  // markup shows up here. Its length is 65 bytes of markup plus 66 of text, 131 in all. The code
  // is encoded once with "%2B" and once with "%2b", and both must decode to a plus.
  EXPECT_EQ(sign_in.send(sign_in.request(sign_in.query("a%2Bb%2bc"))),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 131\r\nConnection: "
            "close\r\nCache-Control: no-store\r\nContent-Security-Policy: default-src 'none'; frame-ancestors "
            "'none'\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n\r\n<!doctype html><meta "
            "charset=utf-8><title>Tarn IDE</title><p>Authorization received. You can close this tab and return to "
            "Tarn.</p>");
  auto outcome = sign_in.result();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ((*outcome)->label, "Linear account");
  EXPECT_EQ(tarn_core::json::write((*outcome)->grant), R"({"kind":"officialmcp"})");
  ASSERT_EQ(sign_in.exchanged.size(), 1u);
  EXPECT_EQ(sign_in.exchanged[0].code, "a+b+c");
  // The verifier never appeared in the redirect; it has to reach the exchange from the port's own
  // secrets.
  EXPECT_EQ(sign_in.exchanged[0].verifier, sign_in.verifier);
  EXPECT_EQ(sign_in.exchanged[0].redirect_address, sign_in.redirect);
  // An accepted code uses up the sign-in, so even the same valid state finds no listener any more.
  EXPECT_EQ(sign_in.send(sign_in.request(sign_in.query())), "refused");
}

TEST(CallbackPort, SilentConnectionsDoNotDelayTheBrowsersCallback) {
  SignIn sign_in(a_grant);
  ASSERT_TRUE(sign_in.wait);
  const auto port = static_cast<std::uint16_t>(std::stoi(sign_in.authority.substr(sign_in.authority.find(':') + 1)));
  std::vector<int> silent;
  // These connect before the real request and send nothing. Read one after another at five seconds
  // each, they would hold the callback back for 40 seconds, far beyond the two allowed below.
  for (int i = 0; i < 8; ++i) silent.push_back(test_support::connect_local(port));
  // Answered within a fraction of the five seconds each silent head has.
  EXPECT_EQ(test_support::exchange_raw(port, sign_in.request(sign_in.query()), std::chrono::seconds(2)),
            oauth::callback_page("200 OK", oauth::kReceivedPage));
  auto outcome = sign_in.result();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(*outcome) << outcome->error();
  // Closed only now, so the connections stayed open and silent during the whole exchange; an
  // earlier close would have ended their reads.
  for (const int fd : silent) ::close(fd);
}

TEST(CallbackPort, TellsTheCatalogueADenialAFailedExchangeAndATimeOut) {
  {
    SignIn denied(a_grant);
    // A denial must still carry the right state and iss. The browser gets 200 OK with the canceled
    // page, and the outcome is kNotAuthorized, not the provider's "access_denied".
    EXPECT_EQ(denied.send(denied.request("error=access_denied&state=" + denied.state + "&iss=" + std::string(kIssuer))),
              oauth::callback_page("200 OK", oauth::kCanceledPage));
    auto outcome = denied.result();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(std::string(kNotAuthorized)));
    EXPECT_TRUE(denied.exchanged.empty());
  }
  {
    // The exchange's own sentence reaches the outcome unchanged, while the browser sees just the
    // general failure page.
    SignIn failed([]() -> std::expected<tarn_core::json::Value, std::string> {
      return std::unexpected("Linear refused the code.");
    });
    EXPECT_EQ(failed.send(failed.request(failed.query())), oauth::callback_page("200 OK", oauth::kFailedPage));
    auto outcome = failed.result();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(std::string("Linear refused the code.")));
  }
  {
    // An exception from the exchange must end as an ordinary outcome: kNoResponse is delivered in
    // place of the exception's text, and the browser still gets its page.
    SignIn vanished([]() -> std::expected<tarn_core::json::Value, std::string> {
      throw std::runtime_error("the exchange job ended");
    });
    EXPECT_EQ(vanished.send(vanished.request(vanished.query())), oauth::callback_page("200 OK", oauth::kFailedPage));
    auto outcome = vanished.result();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(std::string(kNoResponse)));
  }
  {
    // No request is sent, so the 200 ms lifetime alone has to end the wait, well within the ten
    // seconds that result() allows.
    SignIn late(a_grant, std::chrono::milliseconds(200));
    auto outcome = late.result();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(std::string(kTimedOut)));
    // The state is still the right one; the refusal shows that running out of time also released
    // the port.
    EXPECT_EQ(late.send(late.request(late.query())), "refused");
  }
}

TEST(CallbackPort, ACancelledSignInDeliversNothingAndReleasesThePort) {
  SignIn cancelled(a_grant);
  ASSERT_TRUE(cancelled.wait);
  *cancelled.wait = CallbackWait(nullptr);  // a wait put in its place ends it too
  // The port may be released a moment after the wait is replaced, so this polls. The request is
  // invalid on purpose: one that arrives early must not complete the sign-in.
  EXPECT_TRUE(test_support::wait_for([&] { return cancelled.send("GET / HTTP/1.1\r\n\r\n") == "refused"; }));
  // Checked after the port is gone: cancelling leaves the promise unset, without even an error for
  // the catalogue.
  EXPECT_EQ(cancelled.delivered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace tarn::bots::bot_catalog
