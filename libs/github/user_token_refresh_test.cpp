/*
 * Checks the token refresh at two levels. The first tests call the pure functions directly: the
 * checks on a new pair, the texts for OAuth codes, and the decision about a stored token. The
 * RefreshExchange tests then run the whole path against a local HTTPS server: each sets the
 * server's answer where it needs a special one, refreshes, and looks at the resulting text or at
 * the requests the server saw.
 */
#include "github/user_token_refresh.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bots/accounts/github_transport.hpp"
#include "core/json.hpp"
#include "github/catalog_github.hpp"
#include "support/https_fake.hpp"

namespace {

namespace catalog_github = tarn_github::catalog_github;
namespace api = tarn_github::catalog_github_api;
using catalog_github::StoredTokenStep;
using catalog_github::TokenResponse;

// The prefix and 36 letters make 40 characters; the cases below change the prefix or the length to
// get it refused.
const std::string kAccess = "ghu_" + std::string(36, 'a');
// Used both as the token sent to the server and as the new one in good_answer.
const std::string kRefresh = "ghr_" + std::string(76, 'b');

// Passes every check, with both lifetimes at the largest value allowed. A case can therefore
// change one member and be sure that this change alone causes the failure.
TokenResponse good_answer() {
  return {.access_token = kAccess, .refresh_token = kRefresh, .expires_in = 28800,
          .refresh_token_expires_in = 15897600, .token_type = "bearer", .scope = ""};
}

TEST(UserTokenAnswer, ChecksEveryMemberOfANewPair) {
  constexpr std::string_view general = catalog_github::texts::kUnexpected;
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(TokenResponse&);
    std::optional<std::string_view> error;
  } cases[] = {
      {"as GitHub sends it", [](TokenResponse&) {}, std::nullopt},
      {"Bearer in capitals", [](TokenResponse& a) { a.token_type = "Bearer"; }, std::nullopt},
      {"no scope at all", [](TokenResponse& a) { a.scope.reset(); }, std::nullopt},
      {"a scope", [](TokenResponse& a) { a.scope = "repo"; }, general},
      {"no access token", [](TokenResponse& a) { a.access_token.reset(); }, general},
      {"an OAuth token", [](TokenResponse& a) { a.access_token = "gho_" + std::string(36, 'a'); },
       catalog_github::texts::kUserTokenRequired},
      {"a short user token", [](TokenResponse& a) { a.access_token = "ghu_abc"; }, catalog_github::texts::kUserTokenRequired},
      {"another token type", [](TokenResponse& a) { a.token_type = "mac"; }, general},
      {"no token type", [](TokenResponse& a) { a.token_type.reset(); }, general},
      {"no refresh token", [](TokenResponse& a) { a.refresh_token.reset(); }, general},
      {"a refresh token of another form", [](TokenResponse& a) { a.refresh_token = kAccess; },
       catalog_github::texts::kCannotRefresh},
      {"a lifetime of 28,801 s", [](TokenResponse& a) { a.expires_in = 28801; }, general},
      {"a lifetime of 0", [](TokenResponse& a) { a.expires_in = 0; }, general},
      {"no lifetime", [](TokenResponse& a) { a.expires_in.reset(); }, general},
      {"a refresh lifetime too long", [](TokenResponse& a) { a.refresh_token_expires_in = 15897601; }, general},
      {"no refresh lifetime", [](TokenResponse& a) { a.refresh_token_expires_in.reset(); }, general},
      {"an error beside tokens", [](TokenResponse& a) { a.error = "bad_refresh_token"; },
       catalog_github::kRefreshRevokedByGitHub},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so one change cannot leak into the next.
    TokenResponse answer = good_answer();
    c.change(answer);
    auto read = catalog_github::refreshed_user_token(answer);
    // Both sides become an optional text, where nullopt means success. One comparison thus covers
    // an unexpected failure, an unexpected success and a wrong text. error() is only called when
    // there is no value.
    EXPECT_EQ(read ? std::nullopt : std::optional(catalog_github::github_error_text(read.error())),
              c.error ? std::optional(std::string(*c.error)) : std::nullopt)
        << c.what;
    if (read) {
      EXPECT_EQ(read->refresh_token, *answer.refresh_token);
    }
  }
}

// Codes that share a text are listed one by one, so dropping one from a condition is noticed.
// "Bad_Refresh_Token" shows that, unlike the token type, codes are matched with their case.
TEST(UserTokenAnswer, OAuthCodesHaveTheirTexts) {
  const struct {
    std::string_view code, text;
  } cases[] = {
      {"expired_token", "This GitHub sign-in has expired. Start a new sign-in."},
      {"token_expired", "This GitHub sign-in has expired. Start a new sign-in."},
      {"access_denied", "GitHub authorization was canceled. Nothing was connected."},
      {"invalid_grant", catalog_github::kRefreshRevokedByGitHub},
      {"bad_refresh_token", catalog_github::kRefreshRevokedByGitHub},
      {"incorrect_refresh_token", catalog_github::kRefreshRevokedByGitHub},
      {"unauthorized_client", "GitHub did not accept the GitHub App Client ID. Check the app configuration."},
      {"incorrect_client_credentials", "GitHub did not accept the GitHub App Client ID. Check the app configuration."},
      {"device_flow_disabled", "Turn on Device Flow for this GitHub App, then start sign-in again."},
      {"incorrect_device_code", "GitHub did not accept the device code. Start a new sign-in."},
      {"Bad_Refresh_Token", "GitHub did not authorize the connection. Check the GitHub App configuration."},
      {"", "GitHub did not authorize the connection. Check the GitHub App configuration."},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_github::oauth_error_text(c.code), c.text) << c.code;
}

// Covers both sides of each limit. The arguments are the token's expiry, the refresh token's
// expiry, whether there is a refresh token, and the current time.
TEST(StoredUserToken, RefreshedFromThirtySecondsBeforeItsExpiry) {
  constexpr std::int64_t now = 1000;
  // 1031 is greater than 1000 + 30, so the token is kept; one second less, in the next line, is no
  // longer greater.
  EXPECT_EQ(catalog_github::stored_token_step(now + 31, std::nullopt, true, now), StoredTokenStep::Keep);
  EXPECT_EQ(catalog_github::stored_token_step(now + 30, std::nullopt, true, now), StoredTokenStep::Refresh);
  // The token ran out long ago, but its refresh token lives until 1001, one second past now.
  EXPECT_EQ(catalog_github::stored_token_step(now - 5000, now + 1, true, now), StoredTokenStep::Refresh);
  // No expiry settles it at once, so the dead and missing refresh token does not count.
  EXPECT_EQ(catalog_github::stored_token_step(std::nullopt, now - 1, false, now), StoredTokenStep::Keep);
  // A refresh expiry equal to now is already too late.
  EXPECT_EQ(catalog_github::stored_token_step(now, now, true, now), StoredTokenStep::Expired);
  EXPECT_EQ(catalog_github::stored_token_step(now, std::nullopt, false, now), StoredTokenStep::Expired);
  // The sum stays at INT64_MAX, and the expiry is not greater than that, so the step is Refresh. A
  // sum wrapped to a negative number would give Keep.
  EXPECT_EQ(catalog_github::stored_token_step(INT64_MAX, std::nullopt, true, INT64_MAX), StoredTokenStep::Refresh);
}

// The refresh endpoint as a fake over loopback HTTPS, reached through the
// desktop's transport.
class RefreshExchange : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
  // server.
  void SetUp() override { ASSERT_FALSE(fake_.origin().empty()); }

  // The display text of a failure.
  std::expected<catalog_github::RefreshedUserToken, std::string> refresh(std::string_view origin = {}) {
    // A new client for each call, so a pause recorded on one does not stop the next. The server's
    // origin is the last argument, the web origin, which is where the refresh is posted.
    auto client = catalog_github::new_client(std::make_shared<tarn::bots::GitHubTransport>(), "https://127.0.0.1:1",
                                             std::string(origin.empty() ? fake_.origin() : origin));
    auto refreshed = catalog_github::refresh_user_access(client, "Iv1.0123456789abcdef", kRefresh);
    // Turns the error into its text, because that is what the tests compare.
    if (!refreshed) return std::unexpected(catalog_github::github_error_text(refreshed.error()));
    return std::move(*refreshed);
  }
  // Wraps the setting as {"refresh": ...}. A failed ASSERT_TRUE leaves only this helper; the
  // calling test is marked as failed but continues.
  void answer(const std::string& refresh_setting) { ASSERT_TRUE(fake_.set(R"({"refresh":)" + refresh_setting + "}")); }

  // A member of the fixture, which GoogleTest builds anew for every test, so each test has its own
  // server object.
  test_support::HttpsFake fake_{"github/fake_github_tokens.py", "github-tokens"};
};

TEST_F(RefreshExchange, PostsTheFormWithItsHeadersAndNoAuthorization) {
  // No answer was set, so this relies on the server's default being a valid pair.
  auto refreshed = refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_EQ(refreshed->access_token, kAccess);
  EXPECT_EQ(refreshed->refresh_token, "ghr_" + std::string(76, 'b'));
  EXPECT_EQ(refreshed->expires_in, 28800u);
  EXPECT_EQ(refreshed->refresh_token_expires_in, 15897600u);

  const auto requests = fake_.requests();
  // Has to be an ASSERT, since the next line indexes the first request.
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = *requests[0].as_object();
  EXPECT_EQ(*sent.find("method")->as_string(), "POST");
  EXPECT_EQ(*sent.find("path")->as_string(), "/login/oauth/access_token");
  // The id and the token hold only characters that form encoding leaves alone, so the body can be
  // written out plainly. It also fixes the order of the three pairs.
  EXPECT_EQ(*sent.find("body")->as_string(),
            "client_id=Iv1.0123456789abcdef&grant_type=refresh_token&refresh_token=" + kRefresh);
  const auto& headers = *sent.find("headers")->as_object();
  EXPECT_EQ(*headers.find("user-agent")->as_string(), "Tarn-IDE GitHub connector");
  EXPECT_EQ(*headers.find("accept")->as_string(), "application/json");
  EXPECT_EQ(*headers.find("content-type")->as_string(), "application/x-www-form-urlencoded");
  // find gives a null pointer for a missing header; the token travels in the body alone.
  EXPECT_EQ(headers.find("authorization"), nullptr);
  // The transport may add headers of its own, so only the three set by the request are collected
  // before their order is compared.
  std::vector<std::string> order;
  for (const auto& [name, value] : headers) {
    if (name == "user-agent" || name == "accept" || name == "content-type") order.push_back(name);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"user-agent", "accept", "content-type"}));
}

// Each case has two texts: answer_text is what the refresh itself reports, and text is what
// refresh_failure_text makes of it. Only a revoked refresh token leads to kConnectionExpired; the
// others lead to kConnectionNotNow.
TEST_F(RefreshExchange, EveryAnswerEndsInOneFixedText) {
  // 2 * 1024 * 1024 is 2097152, so this is one byte past the cap.
  const std::string big_pair = R"({"status":200,"pad":2097153})";
  const struct {
    const char* what;
    std::string setting;
    std::string_view text;  // what the refresh tells the user in the end
    std::string_view answer_text;
  } cases[] = {
      {"refused refresh token", R"({"status":400,"body":{"error":"bad_refresh_token"}})",
       catalog_github::kConnectionExpired, catalog_github::kRefreshRevokedByGitHub},
      {"error in a 200", R"({"body":{"error":"bad_refresh_token","error_description":"The refresh token passed is incorrect or expired."}})",
       catalog_github::kConnectionExpired, catalog_github::kRefreshRevokedByGitHub},
      {"wrong client", R"({"status":401,"body":{"error":"incorrect_client_credentials"}})",
       catalog_github::kConnectionNotNow, "GitHub did not accept the GitHub App Client ID. Check the app configuration."},
      {"refusal without JSON", R"({"status":422,"body":"<html>no</html>"})", catalog_github::kConnectionNotNow,
       "GitHub did not accept this application or sign-in. Check the GitHub App settings."},
      {"refusal past 8 KiB", R"({"status":403,"body":{"error":"bad_refresh_token"},"pad":9000})",
       catalog_github::kConnectionExpired, catalog_github::kRefreshRevokedByGitHub},
      {"server error", R"({"status":500,"body":{}})", catalog_github::kConnectionNotNow,
       "GitHub could not complete this request. Check the application configuration and try again."},
      {"not found", R"({"status":404,"body":{}})", catalog_github::kConnectionNotNow,
       catalog_github::texts::kRepositoryUnavailable},
      {"redirect", R"({"status":301,"body":"","headers":[["location","https://example.invalid/"]]})",
       catalog_github::kConnectionNotNow,
       "GitHub redirected this request. Review the repository or application configuration."},
      {"not JSON", R"({"body":"access_token=ghu_x"})", catalog_github::kConnectionNotNow,
       catalog_github::texts::kUnexpected},
      {"a list", R"({"body":[]})", catalog_github::kConnectionNotNow, catalog_github::texts::kUnexpected},
      {"a key twice",
       R"({"body":"{\"access_token\":\"ghu_aaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\"access_token\":\"ghu_bbbbbbbbbbbbbbbbbbbbbbbbbbbb\"}"})",
       catalog_github::kConnectionNotNow, catalog_github::texts::kUnexpected},
      {"text after the JSON", R"({"body":"{} {}"})", catalog_github::kConnectionNotNow,
       catalog_github::texts::kUnexpected},
      {"an interval as text", R"({"body":{"interval":"5"}})", catalog_github::kConnectionNotNow,
       catalog_github::texts::kUnexpected},
      {"more than 2 MiB", big_pair, catalog_github::kConnectionNotNow,
       "GitHub returned more data than the connector can safely read."},
  };
  for (const auto& c : cases) {
    answer(c.setting);
    auto refreshed = refresh();
    // Stops the test here on a success, because error() must not be called on a result that holds
    // a value.
    ASSERT_FALSE(refreshed) << c.what;
    EXPECT_EQ(refreshed.error(), c.answer_text) << c.what;
    // Uses the overload that takes a text, with the very text the user would have seen.
    EXPECT_EQ(catalog_github::refresh_failure_text(refreshed.error()), c.text) << c.what;
    // Nothing of a token, the form or the answer's own words reaches a text.
    EXPECT_EQ(refreshed.error().find("gh"), std::string::npos) << c.what;
    // These words are in the error_description of the second case, which must not be passed on.
    EXPECT_EQ(refreshed.error().find("incorrect or expired"), std::string::npos) << c.what;
  }
}

// The other side of the limit tested above: the cap itself is still allowed.
TEST_F(RefreshExchange, AnAnswerOfExactlyTwoMebibytesIsRead) {
  answer(R"({"pad":2097152})");
  EXPECT_TRUE(refresh());
}

TEST_F(RefreshExchange, ARateLimitPausesTheClientWithoutAnotherRequest) {
  // Asks the client to wait 30 seconds.
  answer(R"({"status":429,"body":{},"headers":[["retry-after","30"]]})");
  // One client for both rounds, unlike in refresh(), because the pause is kept with the client.
  auto client = catalog_github::new_client(std::make_shared<tarn::bots::GitHubTransport>(), "https://127.0.0.1:1",
                                           fake_.origin());
  // The first round gets the 429; the second has to fail from the recorded pause, without a
  // request.
  for (int i = 0; i < 2; ++i) {
    auto refreshed = catalog_github::refresh_user_access(client, "Iv1.0123456789abcdef", kRefresh);
    ASSERT_FALSE(refreshed);
    const auto* limited = std::get_if<catalog_github::CatalogGitHubError::RateLimited>(&refreshed.error().kind);
    // Ends the test if the error is of another kind, before the pointer is used below.
    ASSERT_NE(limited, nullptr);
    // One second of slack, since time passes between recording the pause and reading what is left
    // of it.
    EXPECT_GE(limited->seconds, 29u);
    EXPECT_LE(limited->seconds, 30u);
    EXPECT_EQ(catalog_github::refresh_failure_text(refreshed.error()), catalog_github::kConnectionNotNow);
  }
  // One request for two calls proves that the second never reached the server.
  EXPECT_EQ(fake_.requests().size(), 1u);
}

TEST_F(RefreshExchange, NoAnswerIsAnUnreachableGitHub) {
  // Overrides the server's origin with a loopback port where no answer is expected, so the
  // transport fails without any response.
  auto refreshed = refresh("https://127.0.0.1:1");
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), "Could not reach GitHub securely. Check your connection and try again.");
  // A connection failure says nothing about the refresh token, so the user is told to try later
  // and not to sign in again.
  EXPECT_EQ(catalog_github::refresh_failure_text(refreshed.error()), catalog_github::kConnectionNotNow);
}

}  // namespace
