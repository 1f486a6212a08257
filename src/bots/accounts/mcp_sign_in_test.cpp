// The hosted MCP sign-in against a local HTTPS stand-in for the provider: a
// browser stand-in follows the authorization redirect to the real loopback
// callback, and the tokens are then used on the provider's MCP endpoint.

#include "bots/accounts/mcp_sign_in.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/runtime.hpp"
#include "bots/accounts/callback_port.hpp"
#include "bots/accounts/oauth_callback_responder.hpp"
#include "bots/mcp/mcp_http_transport.hpp"
#include "bots/mcp/mcp_redaction.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "core/form_encode.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "support/chatgpt_browser.hpp"
#include "support/mcp_oauth_fake.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots::catalog_mcp_oauth {
namespace {

namespace json = tarn_core::json;
using test_support::McpOAuthFake;

// A missing key and a value that is not a string both read as "", so a comparison with a non-empty
// expected text fails as a normal expectation instead of dereferencing null.
std::string text_of(const json::Object& object, std::string_view key) {
  const auto* found = object.find(key);
  return found && found->as_string() ? *found->as_string() : std::string();
}

// A hit returns a reference into `object`, so the caller must keep that object alive: the tests
// hold the fake's state in a local or copy the array within the same expression. A miss returns
// the static empty array, which outlives any call.
const json::Array& array_of(const json::Object& object, std::string_view key) {
  static const json::Array none;
  const auto* found = object.find(key);
  return found && found->as_array() ? *found->as_array() : none;
}

// The failure's sentence; a success reads as one no case expects.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  return result ? std::string("(it succeeded)") : result.error();
}

// How many requests the fake saw on `path`.
std::size_t requests_to(const McpOAuthFake& fake, std::string_view path) {
  std::size_t count = 0;
  for (const auto& request : fake.requests()) {
    if (request.as_object() && text_of(*request.as_object(), "path") == path) ++count;
  }
  return count;
}

// One sign-in waiting on its loopback port, its code exchanged with the provider.
struct LiveSignIn {
  // Held by pointer so the destructor can end it first. As a plain member declared at the top it
  // would be destroyed last, after the promise that `deliver` writes to.
  std::unique_ptr<Runtime> runtime = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .blocking_threads = 2});
  CatalogApp app;
  std::string state;
  std::string challenge;
  std::string redirect;
  // Starts as a failure, so a port that does not open leaves a value that the tests' first
  // assertion rejects with a message.
  std::expected<PreparedSignIn, std::string> prepared = std::unexpected(std::string("not started"));
  std::promise<bot_catalog::SignInOutcome> outcome;
  // Initialized from `outcome`, so it must stay declared after it; a promise hands out its future
  // only once.
  std::future<bot_catalog::SignInOutcome> delivered = outcome.get_future();
  std::optional<bot_catalog::CallbackWait> wait;

  // The callbacks passed on below capture `this`, so the object has to stay where it was built.
  // The declared destructor and the promise leave it with neither a move nor a copy. If the port
  // or the preparation fails, `wait` stays empty and nothing is running.
  explicit LiveSignIn(CatalogApp which) : app(which) {
    const ProviderEndpoints endpoints = endpoints_of(app);
    auto port = open_callback_port(endpoints.issuer);
    if (!port) return;
    // These are copied out because the port itself is moved into the pending sign-in further down,
    // while the tests still compare its state, challenge and redirect address.
    state = port->state;
    challenge = port->challenge;
    redirect = port->redirect_address;
    prepared = prepare_sign_in(endpoints, port->redirect_address, port->state, port->challenge);
    if (!prepared) return;
    const std::string client_id = prepared->client_id;
    // The responder runs both callbacks away from the test's thread, and the promise is how the
    // outcome gets back. `deliver` may run once only, since a second set_value would throw.
    wait.emplace(bot_catalog::oauth_callback_responder(
        *runtime,
        bot_catalog::PendingSignIn{
            .provider = app == CatalogApp::Linear ? Provider::Linear : Provider::Sentry,
            .port = std::move(*port),
            .exchange =
                [this, client_id](const bot_catalog::AuthorizationCode& code)
                -> std::expected<json::Value, std::string> {
              // The typed grant is turned into JSON because that is the form a CodeExchange
              // returns; the first test reads it back into an OAuthGrant to check the round trip.
              auto grant = exchange_code(app, client_id, code.code, code.redirect_address, code.verifier);
              if (!grant) return std::unexpected(grant.error());
              return json::to_value(*grant);
            },
            .deliver = [this](bot_catalog::SignInOutcome result) { outcome.set_value(std::move(result)); }}));
  }
  // The wait is cancelled first, so its loop leaves at the next check of the flag instead of
  // running on to the port's deadline. Only then is the runtime ended, with the members that the
  // callbacks use still alive.
  ~LiveSignIn() {
    wait.reset();
    runtime.reset();
  }
  // Empty means that nothing was delivered within `limit`. A delivered outcome can be taken once:
  // get() leaves the future without a state, so this must not be called again after it has
  // returned a value.
  std::optional<bot_catalog::SignInOutcome> result(std::chrono::seconds limit = std::chrono::seconds(15)) {
    if (delivered.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return delivered.get();
  }
};

// Walks the whole MCP path with one bearer token: opens a session, lists the tools, calls one and
// returns its text after redaction. A failure comes back as the sentence of the step that failed,
// except that a failed listing and an empty one both read "no tool".
std::expected<std::string, std::string> call_list_issues(const std::string& origin, const std::string& token) {
  const json::Value entry(json::Object{{"type", "http"},
                                       {"url", origin + "/mcp"},
                                       {"headers", json::Object{{"Authorization", "Bearer " + token}}}});
  // Never set here, so the deadline is the limit that counts: 20 seconds from this point for
  // opening, listing and calling together, not for each.
  std::atomic<bool> stop{false};
  const mcp::Limits limits{stop, mcp::Clock::now() + std::chrono::seconds(20)};
  const auto folder = test_support::make_temp_dir("hosted-mcp");
  auto session = mcp::open_session(entry, folder, limits);
  if (!session) return std::unexpected(session.error());
  auto tools = mcp::list_tools(*session, limits);
  if (!tools || tools->empty()) return std::unexpected(std::string("no tool"));
  auto result = mcp::call_tool(*session, "list_issues", {}, limits);
  if (!result) return std::unexpected(result.error());
  // The secrets are taken from the same entry that carried the Authorization header, which is how
  // a token echoed by the tool becomes "[redacted]" in the returned text.
  return mcp::convert_tool_result(std::move(*result), mcp::secret_values(entry)).text;
}

// One chain in which each step uses the tokens of the step before: sign in, call a tool, refresh
// twice, revoke. The order matters, because a refresh replaces tokens and the last check needs an
// access token that worked until it was revoked.
TEST(McpSignIn, SignsInUsesRefreshesAndRevokesAgainstTheProvider) {
  McpOAuthFake fake;
  ASSERT_FALSE(fake.origin().empty());
  LiveSignIn sign_in(CatalogApp::Linear);
  ASSERT_TRUE(sign_in.prepared) << sign_in.prepared.error();
  const std::string client_id = sign_in.prepared->client_id;
  // form_encode is given an empty name, so it yields "=" and the encoded value; substr(1) drops
  // the "=" and leaves the value alone. For example "a/b" gives "=a%2Fb" and then "a%2Fb". The
  // whole address is compared, so the order of the parameters counts too.
  EXPECT_EQ(sign_in.prepared->authorization_address,
            fake.origin() + "/authorize?response_type=code&client_id=" + client_id + "&redirect_uri=" +
                tarn_core::form_encode({{"", sign_in.redirect}}).substr(1) + "&resource=" +
                tarn_core::form_encode({{"", fake.origin() + "/mcp"}}).substr(1) + "&state=" + sign_in.state +
                "&code_challenge=" + sign_in.challenge + "&code_challenge_method=S256&scope=read");

  // The public native client the registration asked for.
  const json::Object registered = fake.state();
  const auto* clients = registered.find("clients");
  ASSERT_TRUE(clients && clients->as_object());
  const auto* asked = clients->as_object()->find(client_id);
  ASSERT_TRUE(asked);
  // Comparing the written JSON also fails on an extra field, which checks of single fields would
  // let through.
  EXPECT_EQ(json::write(*asked), R"({"client_name":"Tarn IDE","redirect_uris":[")" + sign_in.redirect +
                                     R"("],"application_type":"native","grant_types":["authorization_code",)"
                                     R"("refresh_token"],"response_types":["code"],)"
                                     R"("token_endpoint_auth_method":"none","scope":"read"})");

  EXPECT_EQ(test_support::follow_sign_in_redirect(sign_in.prepared->authorization_address), 200);
  // The 200 does not yet mean that the outcome is there: the responder sends its page before it
  // returns the outcome for delivery, so the test still has to wait.
  auto outcome = sign_in.result();
  // There are two layers to check: an empty optional is a timeout, and an unexpected inside it is
  // a sign-in that ended with a sentence.
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(*outcome) << outcome->error();
  EXPECT_EQ((*outcome)->label, "Linear account");
  auto grant = json::from_value<OAuthGrant>((*outcome)->grant);
  ASSERT_TRUE(grant) << grant.error().message;
  EXPECT_EQ(grant->app, CatalogApp::Linear);
  EXPECT_EQ(grant->client_id, client_id);
  ASSERT_TRUE(grant->refresh_token);
  ASSERT_TRUE(grant->expires_at);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The grant holds a point in time in Unix seconds, not the lifetime of 3600 seconds that the
  // provider gave. The exchange took place slightly before `now` was read, hence the tolerance of
  // 30 seconds.
  EXPECT_NEAR(static_cast<double>(*grant->expires_at), static_cast<double>(now + 3600), 30.0);

  // The verifier sent with the code is the one whose S256 challenge the provider saw.
  const json::Object held = fake.state();
  const json::Array& exchanges = array_of(held, "exchanges");
  // Asserted, not expected, because the next lines index the first entry. It also shows that the
  // code was exchanged exactly once.
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(text_of(*exchanges[0].as_object(), "challenge"), sign_in.challenge);
  EXPECT_EQ(exchanges[0].as_object()->find("matched")->as_bool(), std::optional<bool>(true));

  // The tool answers through the bearer token, and the token it echoes is not in the answer.
  auto answer = call_list_issues(fake.origin(), grant->access_token);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "list_issues {} (asked with [redacted])");
  EXPECT_EQ(answer->find(grant->access_token), std::string::npos);
  // The rejected token has to surface as this one fixed sentence, the same one that a revoked
  // token gives at the end of the test.
  EXPECT_EQ(error_of(call_list_issues(fake.origin(), "at-not-issued")), mcp::kUnauthorized);

  // A refresh rotates both tokens; one whose answer has no refresh token keeps the old one.
  auto refreshed = refresh_grant(*grant);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_NE(refreshed->access_token, grant->access_token);
  EXPECT_NE(refreshed->refresh_token, grant->refresh_token);
  EXPECT_EQ(refreshed->client_id, client_id);
  ASSERT_TRUE(fake.set(R"({"rotate_refresh": false})"));
  auto kept = refresh_grant(*refreshed);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->refresh_token, refreshed->refresh_token);
  EXPECT_EQ(error_of(refresh_grant(*grant)), kReconnect);  // the first refresh token was replaced

  auto revoked = revoke_tokens(*kept);
  ASSERT_TRUE(revoked) << revoked.error();
  // True says that the provider was asked to revoke; a provider without a revocation endpoint
  // gives false instead of an error, as the revocation test shows.
  EXPECT_TRUE(*revoked);
  // The refresh token has to go first and the access token second. The state returned by the fake
  // lives until the end of this expression, long enough for the array to be copied out of it.
  EXPECT_EQ(json::write(json::Value(array_of(fake.state(), "revoked"))),
            R"([["refresh_token",")" + *kept->refresh_token + R"("],["access_token",")" + kept->access_token +
                R"("]])");
  EXPECT_EQ(error_of(call_list_issues(fake.origin(), kept->access_token)), mcp::kUnauthorized);
}

TEST(McpSignIn, ACallbackWithAWrongStateOrWithoutIssIsRefusedAndTheWaitGoesOn) {
  McpOAuthFake fake;
  ASSERT_FALSE(fake.origin().empty());
  // Set before the sign-in is built, because its constructor already runs discovery and
  // registration against the fake.
  ASSERT_TRUE(fake.set(R"({"provider": "sentry"})"));
  LiveSignIn sign_in(CatalogApp::Sentry);
  ASSERT_TRUE(sign_in.prepared) << sign_in.prepared.error();
  EXPECT_TRUE(sign_in.prepared->authorization_address.starts_with(fake.origin() + "/oauth/authorize?"));
  // The address leaves the parameter out altogether, where the one for Linear ends in
  // "scope=read".
  EXPECT_EQ(sign_in.prepared->authorization_address.find("scope="), std::string::npos);

  // The three callbacks lack `iss`, carry a foreign `state`, or name an issuer other than the
  // fake's origin. Each setting replaces the whole "callback" entry, so a case does not inherit
  // the change made by the one before.
  for (const char* changed : {R"({"callback": {"iss": null}})", R"({"callback": {"state": "another-state"}})",
                              R"({"callback": {"iss": "https://mcp.sentry.dev"}})"}) {
    ASSERT_TRUE(fake.set(changed));
    EXPECT_EQ(test_support::follow_sign_in_redirect(sign_in.prepared->authorization_address), 400) << changed;
    // A wait of zero only polls. A timeout means that the refused callback delivered nothing, and
    // the next round's 400 shows that the port is still answering.
    EXPECT_EQ(sign_in.delivered.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << changed;
  }
  // None of the refused callbacks got as far as the exchange, so their codes were never sent to
  // the token endpoint.
  EXPECT_EQ(requests_to(fake, "/oauth/token"), 0u);

  // A refusal with the right state and issuer ends the wait.
  ASSERT_TRUE(fake.set(R"({"callback": {"code": null, "error": "access_denied"}})"));
  EXPECT_EQ(test_support::follow_sign_in_redirect(sign_in.prepared->authorization_address), 200);
  auto outcome = sign_in.result();
  ASSERT_TRUE(outcome);
  // The browser gets a 200 page even though the sign-in failed; the refusal shows only in the
  // delivered outcome.
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error(), kNotAuthorized);
}

// Both members only point at their text, so a `settings` built at run time needs a named string
// that outlives the table.
struct Case {
  const char* settings;
  std::string_view message;
};

// Every case runs prepare_sign_in on its own, with no port open, since discovery and registration
// end before any browser would call back.
TEST(McpSignIn, DiscoveryAndRegistrationThatAreNotTheProvidersAreRefused) {
  McpOAuthFake fake;
  ASSERT_FALSE(fake.origin().empty());
  // An issuer that differs from the expected one only by a trailing slash has to be refused, so
  // the two must match exactly.
  const std::string slash = R"({"resource_doc": {"authorization_servers": [")" + fake.origin() + R"(/"]}})";
  // The sentence tells where it went wrong. Well-formed metadata that does not fit gives
  // kWrongProvider, a missing registration endpoint or a body that is not JSON gives
  // kInvalidAnswer, and a registered client unlike the one asked for gives kWrongClient. With a
  // 400 from registration the error code decides: "temporarily_unavailable" reads as no answer,
  // "invalid_client_metadata" as declined. A 302 is treated like a 503.
  const Case cases[] = {
      {slash.c_str(), kWrongProvider},
      {R"({"server_doc": {"authorization_response_iss_parameter_supported": null}})", kWrongProvider},
      {R"({"server_doc": {"code_challenge_methods_supported": ["plain"]}})", kWrongProvider},
      {R"({"server_doc": {"token_endpoint_auth_methods_supported": ["client_secret_basic"]}})", kWrongProvider},
      {R"({"server_doc": {"grant_types_supported": ["authorization_code"]}})", kWrongProvider},
      {R"({"server_doc": {"token_endpoint": "https://elsewhere.test/token"}})", kWrongProvider},
      {R"({"resource_doc": {"scopes_supported": null}})", kWrongProvider},
      {R"({"server_doc": {"scopes_supported": ["write"]}})", kWrongProvider},
      {R"({"resource_doc": {"resource": "https://mcp.linear.app/mcp"}})", kWrongProvider},
      {R"({"server_doc": {"registration_endpoint": null}})", kInvalidAnswer},
      {R"({"registration": {"client_secret": "s3cret"}})", kWrongClient},
      {R"({"registration": {"token_endpoint_auth_method": null}})", kWrongClient},
      {R"({"registration": {"redirect_uris": ["http://127.0.0.1:1/callback"]}})", kWrongClient},
      {R"({"registration": {"client_id": "has space"}})", kWrongClient},
      {R"({"answers": {"/register": {"status": 400, "body": {"error": "invalid_client_metadata"}}}})", kDeclined},
      {R"({"answers": {"/register": {"status": 400, "body": {"error": "temporarily_unavailable"}}}})", kNoAnswer},
      {R"({"answers": {"/.well-known/oauth-authorization-server": {"status": 503}}})", kNoAnswer},
      {R"({"answers": {"/.well-known/oauth-authorization-server": {"status": 302}}})", kNoAnswer},
      {R"({"answers": {"/.well-known/oauth-protected-resource/mcp": {"body": "not json"}}})", kInvalidAnswer},
  };
  for (const auto& c : cases) {
    // Clears the four groups that the cases change, so that each case differs from a working
    // provider in one respect only.
    ASSERT_TRUE(fake.set(R"({"resource_doc": {}, "server_doc": {}, "registration": {}, "answers": {}})"));
    ASSERT_TRUE(fake.set(c.settings));
    auto prepared = prepare_sign_in(endpoints_of(CatalogApp::Linear), "http://127.0.0.1:9/callback", "st", "ch");
    EXPECT_EQ(error_of(prepared), c.message) << c.settings;
  }
  ASSERT_TRUE(fake.set(R"({"answers": {}})"));
  // 65537 bytes is one more than 64 KiB. The expected sentence differs from the one for "not json"
  // above, so an oversized body must be told apart from one that was read but did not parse.
  const std::string huge = R"({"answers": {"/.well-known/oauth-protected-resource/mcp": {"body": ")" +
                           std::string(65537, 'x') + R"("}}})";
  ASSERT_TRUE(fake.set(huge));
  EXPECT_EQ(error_of(prepare_sign_in(endpoints_of(CatalogApp::Linear), "http://127.0.0.1:9/callback", "st", "ch")),
            kUnreadable);
}

TEST(McpSignIn, TokenAnswersGiveTheirSentences) {
  McpOAuthFake fake;
  ASSERT_FALSE(fake.origin().empty());
  // The status is weighed before the error code: "invalid_grant" asks for a reconnect with 400 but
  // counts as no answer with 500. A code that is empty, not a string or absent falls back to
  // declined. In a successful answer a missing token_type is an invalid answer, while one present
  // with an unusable value, a lifetime of 0 or a token containing a space is bad credentials.
  const Case cases[] = {
      {R"({"status": 400, "body": {"error": "invalid_grant"}})", kReconnect},
      {R"({"status": 401, "body": {"error": "invalid_client"}})", kReconnect},
      {R"({"status": 400, "body": {"error": "access_denied"}})", kNotAuthorized},
      {R"({"status": 400, "body": {"error": "temporarily_unavailable"}})", kNoAnswer},
      {R"({"status": 400, "body": {"error": ""}})", kDeclined},
      {R"({"status": 400, "body": {"error": 7}})", kDeclined},
      {R"({"status": 400, "body": "<html>no</html>"})", kDeclined},
      {R"({"status": 500, "body": {"error": "invalid_grant"}})", kNoAnswer},
      {R"({"body": {"access_token": "a"}})", kInvalidAnswer},
      {R"({"body": {"access_token": "a", "token_type": "mac"}})", kBadCredentials},
      {R"({"body": {"access_token": "a", "token_type": "bearer", "expires_in": 0}})", kBadCredentials},
      {R"({"body": {"access_token": "a b", "token_type": "bearer"}})", kBadCredentials},
      {R"({"body": {"access_token": "a", "token_type": "bearer", "refresh_token": ""}})", kBadCredentials},
  };
  for (const auto& c : cases) {
    // Here `settings` is only the answer for one path, so it is wrapped to replace what "/token"
    // returned in the previous case.
    ASSERT_TRUE(fake.set(std::string(R"({"answers": {"/token": )") + c.settings + "}}"));
    auto grant = exchange_code(CatalogApp::Linear, "client", "code", "http://127.0.0.1:9/callback", "verifier");
    EXPECT_EQ(error_of(grant), c.message) << c.settings;
  }
  // The token type is matched without regard to case, and a lifetime or refresh token left out is
  // accepted and stored as null.
  ASSERT_TRUE(fake.set(R"({"answers": {"/token": {"body": {"access_token": "tok", "token_type": "BEARER"}}}})"));
  auto grant = exchange_code(CatalogApp::Linear, "client", "code", "http://127.0.0.1:9/callback", "verifier");
  ASSERT_TRUE(grant) << grant.error();
  EXPECT_EQ(json::to_json(*grant),
            R"({"app":"linear","access_token":"tok","expires_at":null,"client_id":"client","refresh_token":null})");

  // Nothing listening: the request is never answered.
  test_support::ScopedEnv gone("TARN_TEST_LINEAR_MCP_ORIGIN", "https://127.0.0.1:1");
  // The override of the origin lasts until the test ends, so this check has to follow those that
  // need the fake.
  EXPECT_EQ(error_of(exchange_code(CatalogApp::Linear, "c", "code", "http://127.0.0.1:9/callback", "v")), kNoAnswer);
}

TEST(McpSignIn, RevocationSendsWhatItMustAndNothingElse) {
  McpOAuthFake fake;
  ASSERT_FALSE(fake.origin().empty());
  // Both tokens hold the same text, which must be sent for revocation once, under the refresh
  // token's hint, and not twice.
  OAuthGrant same{.app = CatalogApp::Linear, .access_token = "tok", .client_id = "client", .refresh_token = "tok"};
  auto one = revoke_tokens(same);
  ASSERT_TRUE(one) << one.error();
  EXPECT_TRUE(*one);
  EXPECT_EQ(json::write(json::Value(array_of(fake.state(), "revoked"))), R"([["refresh_token","tok"]])");

  ASSERT_TRUE(fake.set(R"({"server_doc": {"revocation_endpoint": null}})"));
  auto unsupported = revoke_tokens(same);
  ASSERT_TRUE(unsupported) << unsupported.error();
  EXPECT_FALSE(*unsupported);
  // Still the one request from the first revocation: without an endpoint the call returns false
  // and sends nothing.
  EXPECT_EQ(requests_to(fake, "/revoke"), 1u);

  for (const std::string& endpoint : {std::string("https://elsewhere.test/revoke"), fake.origin() + "/revoke?x=1",
                                     "http" + fake.origin().substr(5) + "/revoke"}) {
    ASSERT_TRUE(fake.set(R"({"server_doc": {"revocation_endpoint": ")" + endpoint + R"("}})"));
    EXPECT_EQ(error_of(revoke_tokens(same)), kNoAnswer) << endpoint;
  }
  EXPECT_EQ(requests_to(fake, "/revoke"), 1u);

  // The empty server_doc brings the fake's own endpoint back, so the request is really sent this
  // time and then refused.
  ASSERT_TRUE(fake.set(R"({"server_doc": {}, "answers": {"/revoke": {"status": 400, "body": {}}}})"));
  OAuthGrant both{.app = CatalogApp::Linear, .access_token = "at", .client_id = "client", .refresh_token = "rt"};
  EXPECT_EQ(error_of(revoke_tokens(both)), kNoAnswer);
  EXPECT_EQ(requests_to(fake, "/revoke"), 2u);  // the refused first one stops the revocation

  ASSERT_TRUE(fake.set(R"({"server_doc": {"issuer": "https://mcp.linear.app"}})"));
  EXPECT_EQ(error_of(revoke_tokens(both)), kNoAnswer);

  // A refresh without what it needs asks nothing.
  for (OAuthGrant unusable : {OAuthGrant{.client_id = "c"}, OAuthGrant{.client_id = "", .refresh_token = "r"},
                              OAuthGrant{.client_id = "c", .refresh_token = "r t"}}) {
    EXPECT_EQ(error_of(refresh_grant(unusable)), kReconnect);
  }
  // The three grants lack a refresh token, have an empty client id, or hold a refresh token with a
  // space; each is turned down before any request.
  EXPECT_EQ(requests_to(fake, "/token"), 0u);
}

TEST(McpSignIn, TokenAnswerChecks) {
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  // The clock is 5 seconds short of the largest value and the lifetime is 3600, so a plain sum
  // would overflow; the expiry must stop at `top`. The token of 8192 characters is the longest
  // accepted, and the old refresh token is kept because the answer brings none.
  auto far = validate_token_response(CatalogApp::Sentry, "c", std::string("old"),
                                     TokenResponse{.access_token = std::string(8192, 'a'),
                                                   .token_type = "Bearer",
                                                   .expires_in = 3600},
                                     top - 5);
  ASSERT_TRUE(far) << far.error();
  EXPECT_EQ(far->expires_at, top);
  EXPECT_EQ(far->refresh_token, "old");
  EXPECT_EQ(far->app, CatalogApp::Sentry);
  // Each entry breaks one rule: a token of 8193 characters, an empty one, a control character, a
  // token type with a trailing space, which is not trimmed, a negative lifetime, and an oversized
  // refresh token.
  const TokenResponse refused[] = {
      {.access_token = std::string(8193, 'a'), .token_type = "bearer"},
      {.access_token = "", .token_type = "bearer"},
      {.access_token = "a\x7f", .token_type = "bearer"},
      {.access_token = "a", .token_type = "bearer ", .expires_in = 1},
      {.access_token = "a", .token_type = "bearer", .expires_in = -1},
      {.access_token = "a", .token_type = "bearer", .refresh_token = std::string(8193, 'r')},
  };
  for (const auto& answer : refused) {
    EXPECT_EQ(error_of(validate_token_response(CatalogApp::Linear, "c", std::nullopt, answer, 0)), kBadCredentials);
  }
}

}  // namespace
}  // namespace tarn::bots::catalog_mcp_oauth
