/*
 * Drives the catalogue's GitHub request layer against a fake server and a hand-moved clock,
 * checking both what goes over the wire and which error comes back. Tests script the fake with
 * answers keyed by path, or by method and path, take a request budget, then call the api functions
 * with a client. The number of requests the fake has seen tells a refusal made before sending from
 * one given by the server. Time in budgets and pauses moves only when a test advances the clock,
 * so expected waits are exact. One test parses JSON bodies directly and needs no server.
 */
#include "github/catalog_github_api.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bots/accounts/github_transport.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "github/rest_records.hpp"
#include "github/test_clock_for_tests.hpp"
#include "support/github_fake.hpp"

namespace {

using namespace tarn_github::catalog_github;
namespace api = tarn_github::catalog_github_api;
namespace json = tarn_core::json;
using namespace std::chrono_literals;

// The two kinds differ in their prefix, so a test can hand a well-formed token of one kind to a
// call that wants the other.
const std::string kUserToken = "ghu_" + std::string(36, 'u');
const std::string kInstallationToken = "ghs_" + std::string(36, 's');

// Scripts one reply for the fake, without headers unless some are given. Tests pass a plain string
// as the body where the reply must fail to parse as JSON.
json::Value answer(long status, json::Value body, json::Array headers = {}) {
  return json::Object{{"status", status}, {"body", std::move(body)}, {"headers", std::move(headers)}};
}

// The outer array is the header list and the inner one a single [name, value] pair, so a reply
// with two headers needs both pairs inside one outer array.
json::Array header(const char* name, const char* value) { return json::Array{json::Array{name, value}}; }

class GitHubRequests : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no client is built on an empty
  // origin.
  void SetUp() override { ASSERT_FALSE(fake_.origin().empty()); }

  // Builds a new client on each call, with the fake's origin for both addresses. A test about
  // state shared between copies, such as a rate-limit pause, must keep one client and copy it
  // instead.
  GitHubRestClient client() const {
    return new_client(std::make_shared<tarn::bots::GitHubTransport>(), fake_.origin(), fake_.origin(),
                      manual_.clock());
  }
  // Counts from the start of the current test, because GoogleTest builds a new fixture, and with
  // it a new fake, for each one.
  std::size_t sent() const { return fake_.requests().size(); }

  test_support::GitHubFake fake_;
  // Feeds both the client and the budgets, so one advance moves request deadlines and rate-limit
  // pauses together.
  github_test::ManualClock manual_;
};

TEST_F(GitHubRequests, AGetSendsTheFixedHeadersInTheirOrder) {
  fake_.answer({{"/repos/o/r/actions/runs", answer(200, json::Object{{"workflow_runs", json::Array{}}})}});
  auto budget = request_budget(manual_.clock());
  auto page = api::get_json_as_user<WorkflowPage>(client(), budget, kUserToken,
                                                  "/repos/o/r/actions/runs?exclude_pull_requests=true&per_page=5");
  ASSERT_TRUE(page) << github_error_text(page.error());
  EXPECT_TRUE(page->workflow_runs.empty());

  auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Points into the local list taken above, so that list has to stay in scope while the request is
  // read.
  const auto& request = *requests[0].as_object();
  EXPECT_EQ(*request.find("method")->as_string(), "GET");
  EXPECT_EQ(*request.find("query")->as_string(), "exclude_pull_requests=true&per_page=5");
  std::vector<std::string> ours;
  // Picks out four headers by their lower-case names and passes over any other. The loop keeps the
  // order in which the fake lists them, so the comparison below also fails when two of the four
  // swap places.
  for (const auto& [name, value] : *request.find("headers")->as_object()) {
    if (name == "user-agent" || name == "accept" || name == "x-github-api-version" || name == "authorization") {
      ours.push_back(name + ": " + *value.as_string());
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"user-agent: Tarn-IDE GitHub connector",
                                            "accept: application/vnd.github+json",
                                            "x-github-api-version: 2026-03-10", "authorization: Bearer " + kUserToken}));
}

TEST_F(GitHubRequests, TheTwentyFifthRequestIsRefusedWithoutTouchingTheNetwork) {
  fake_.answer({{"/user", answer(200, json::Object{{"login", "octo"}})}});
  auto budget = request_budget(manual_.clock());
  const auto github = client();
  // The clock stands still here, so it is the count of slots and not the time that refuses the
  // next call.
  for (int i = 0; i < 24; ++i) ASSERT_TRUE(api::get_body(github, budget, kUserToken, "/user")) << i;
  auto refused = api::get_body(github, budget, kUserToken, "/user");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CatalogGitHubError::message(texts::kRequestLimit));
  EXPECT_EQ(sent(), 24u);

  // This budget has all its slots but is 20 seconds old when first used. Its time is then exactly
  // spent, which gives the same error as running out of slots, again without a request.
  auto late = request_budget(manual_.clock());
  manual_.advance(20s);
  EXPECT_EQ(api::get_body(github, late, kUserToken, "/user").error(),
            CatalogGitHubError::message(texts::kRequestLimit));
  EXPECT_EQ(sent(), 24u);
}

TEST_F(GitHubRequests, ARateLimitPausesEveryCopyOfTheClient) {
  // The zero wait is raised to the minimum of five seconds, which is why the first call below
  // reports 5.
  fake_.answer({{"/limited", answer(429, json::Object{}, header("retry-after", "0"))},
                {"/user", answer(200, json::Object{{"login", "octo"}})}});
  const auto first = client();
  const auto copy = first;  // the catalogue hands copies to each operation
  auto budget = request_budget(manual_.clock());
  EXPECT_EQ(api::get_body(first, budget, kUserToken, "/limited").error(), CatalogGitHubError::rate_limited(5));

  // A fresh budget rules out the old one as the cause: the refusal can only come from the pause
  // that both copies share.
  auto other = request_budget(manual_.clock());
  EXPECT_EQ(api::get_body(copy, other, kUserToken, "/user").error(), CatalogGitHubError::rate_limited(5));
  // After 4.2 of 5 seconds 0.8 remain, and the wait is rounded up to 1 so that a caller who obeys
  // it does not come back too early.
  manual_.advance(4200ms);
  EXPECT_EQ(api::get_body(copy, other, kUserToken, "/user").error(), CatalogGitHubError::rate_limited(1));
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(other.remaining, kRequestsPerOperation - 2);  // a refused request still spends its slot
  // 4.2 s + 0.8 s reaches the end of the pause exactly, and a request at that moment is let
  // through.
  manual_.advance(800ms);
  EXPECT_TRUE(api::get_body(copy, other, kUserToken, "/user"));
  EXPECT_EQ(sent(), 2u);
}

TEST_F(GitHubRequests, ForbiddenAnswersAreRateLimitsOnlyByHeadersOrTheirMessage) {
  const std::string denied(texts::kDenied);
  // The capitals in this message show that the phrase is matched without regard to case. Its
  // header still reports 12 requests left, so the headers alone would not make this a rate limit.
  fake_.answer({{"/phrase", answer(403, json::Object{{"message", "API Rate Limit exceeded for user"}},
                                   header("x-ratelimit-remaining", "12"))},
                {"/other", answer(403, json::Object{{"message", "Resource not accessible"}},
                                  header("x-ratelimit-remaining", "12"))},
                {"/late", answer(403, json::Object{{"message", "rate limit" + std::string(9000, ' ')}})},
                {"/text", answer(403, "rate limit, but no JSON")},
                {"/empty", answer(403, json::Object{})}});
  auto budget = request_budget(manual_.clock());
  // An object without a message is an ordinary denial; the failed parse does not surface as an
  // error of its own.
  EXPECT_EQ(api::get_body(client(), budget, kUserToken, "/empty").error(), CatalogGitHubError::message(denied));
  EXPECT_EQ(api::get_body(client(), budget, kUserToken, "/other").error(), CatalogGitHubError::message(denied));
  // The JSON of this body ends past its first 8,192 bytes.
  EXPECT_EQ(api::get_body(client(), budget, kUserToken, "/late").error(), CatalogGitHubError::message(denied));
  // The phrase in raw text does not count, since only a message read from a JSON object is
  // searched.
  EXPECT_EQ(api::get_body(client(), budget, kUserToken, "/text").error(), CatalogGitHubError::message(denied));
  // No header gives a usable wait here, so the limit found through the message falls back to 60
  // seconds.
  EXPECT_EQ(api::get_body(client(), budget, kUserToken, "/phrase").error(), CatalogGitHubError::rate_limited(60));
}

TEST(GitHubForbiddenBody, ReadsItsMessageByItsOwnName) {
  // Each row pairs a body with the parse error it must give, and an empty error means that the
  // body is accepted. Unknown fields are skipped, as the first row shows. An array is read by
  // position, so an empty one fails for its length, while null fails for its type.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"documentation_url":"https://docs","message":"x"})", ""},
      {R"({})", "missing field `message` at line 1 column 2"},
      {R"([])", "invalid length 0, expected struct Forbidden with 1 element at line 1 column 2"},
      {R"(null)", "invalid type: null, expected struct Forbidden at line 1 column 4"},
  };
  for (const auto& [text, message] : rows) {
    auto read = json::from_json<api::Forbidden>(text);
    EXPECT_EQ(read ? std::string() : read.error().message, message) << text;
  }
}

TEST_F(GitHubRequests, StatusesGiveTheirTexts) {
  // The last two replies have status 200 and fail only on their content: one is an object where a
  // list is wanted, the other a complete list with a second value behind it. The body must
  // therefore be read to its end and not just up to the first value.
  fake_.answer({{"/moved", answer(301, json::Object{}, header("location", "https://example.invalid/"))},
                {"/broken", answer(500, json::Object{})},
                {"/expired", answer(401, json::Object{})},
                {"/teapot", answer(418, json::Object{})},
                {"/object", answer(200, json::Object{{"message", "not a list"}})},
                {"/trailing", answer(200, "[] []")}});
  // The first row has no scripted answer and relies on what the fake replies to a path it does not
  // know.
  const struct {
    const char* path;
    CatalogGitHubError error;
  } cases[] = {
      {"/missing", CatalogGitHubError::repository_unavailable()},
      {"/moved", CatalogGitHubError::message(texts::kRedirected)},
      {"/broken", CatalogGitHubError::message(texts::kCouldNotComplete)},
      {"/teapot", CatalogGitHubError::message(texts::kCouldNotComplete)},
      {"/expired", CatalogGitHubError::message(texts::kAuthorizationExpired)},
      {"/object", CatalogGitHubError::message(texts::kUnexpected)},
      {"/trailing", CatalogGitHubError::message(texts::kUnexpected)},
  };
  // One budget serves all seven rows, which stay well below its 24 slots; a longer table would
  // start to fail with the request-limit text.
  auto budget = request_budget(manual_.clock());
  for (const auto& c : cases) {
    auto got = api::get_json_as_user<std::vector<PullResponse>>(client(), budget, kUserToken, c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path << ": " << github_error_text(got.error());
  }
}

TEST_F(GitHubRequests, AnAnswerOfMoreThanTwoMebibytesIsNotRead) {
  const json::Value page = json::Object{{"workflow_runs", json::Array{}}};
  // Both replies carry the same page and differ only in size: 2 * 1024 * 1024 = 2097152 bytes is
  // still read, one byte more is refused. Neither names a status, so the fake has to default to
  // success.
  fake_.answer({{"/fits", json::Object{{"body", page}, {"size", 2097152}}},
                {"/over", json::Object{{"body", page}, {"size", 2097153}}}});
  auto budget = request_budget(manual_.clock());
  EXPECT_TRUE(api::get_json<WorkflowPage>(client(), budget, kUserToken, "/fits"));
  EXPECT_EQ(api::get_json<WorkflowPage>(client(), budget, kUserToken, "/over").error(),
            CatalogGitHubError::message(texts::kTooMuchData));
}

TEST_F(GitHubRequests, NoValueThatFailsItsFormIsSent) {
  auto budget = request_budget(manual_.clock());
  // Here the prefix is wrong for a user token; the next call passes a valid user token where an
  // installation token is required.
  EXPECT_EQ(api::get_json_as_user<WorkflowPage>(client(), budget, "gho_" + std::string(36, 'x'), "/x").error(),
            CatalogGitHubError::message(texts::kUserTokenRequired));
  EXPECT_EQ(api::get_json_as_installation<tarn_github::catalog_github_pr::Pull>(client(), budget, kUserToken, "/x")
                .error(),
            CatalogGitHubError::message(texts::kInstallationTokenRequired));
  EXPECT_EQ(budget.remaining, kRequestsPerOperation);  // form checks come before the budget
  // Sent as it is, the line break would end the authorization header and start another one. The
  // call fails with the same text that bearer_value gives for a line break.
  EXPECT_EQ(api::get_body(client(), budget, "ghu_bad\r\nx: y", "/x").error(),
            CatalogGitHubError::message(texts::kUnexpected));
  // The result is a variant, and std::get throws when it holds another alternative, so a review
  // taken as sent or uncertain fails the test here. This name has one part too many; the next call
  // has a valid name but pull request number 0.
  EXPECT_EQ(std::get<CatalogGitHubError>(
                api::submit_review_request(client(), budget, kInstallationToken, "o/r/x", 1, std::string("{}"))),
            CatalogGitHubError::repository_unavailable());
  EXPECT_EQ(std::get<CatalogGitHubError>(
                api::submit_review_request(client(), budget, kInstallationToken, "o/r", 0, std::string("{}"))),
            CatalogGitHubError::repository_unavailable());
  // This is 2^53, one above the largest id that valid_github_id accepts.
  EXPECT_EQ(api::mint_installation_token_request(client(), budget, "jwt", 9007199254740992ULL, 1).error(),
            CatalogGitHubError::repository_unavailable());
  EXPECT_EQ(sent(), 0u);
}

TEST_F(GitHubRequests, AReviewIsConfirmedRefusedOrUncertain) {
  const json::Value review =
      json::Object{{"id", 7}, {"state", "COMMENTED"}, {"commit_id", "abc"}, {"pull_request_url", "u"}};
  // The four replies separate what is known about the review. A 422 is a definite refusal and
  // becomes an error. After a 502, or a success whose body breaks off, the review may already
  // exist, so the result is uncertain and a caller cannot take it as a plain failure to repeat.
  fake_.answer({{"POST /repos/o/ok/pulls/3/reviews", answer(200, review)},
                {"POST /repos/o/refused/pulls/3/reviews", answer(422, json::Object{{"message", "bad"}})},
                {"POST /repos/o/gateway/pulls/3/reviews", answer(502, json::Object{})},
                {"POST /repos/o/garbled/pulls/3/reviews", answer(201, "{\"id\": ")}});
  auto budget = request_budget(manual_.clock());
  const std::string body = R"({"body":"Looks fine","event":"COMMENT"})";
  auto ok = api::submit_review_request(client(), budget, kInstallationToken, "o/ok", 3, body);
  ASSERT_TRUE(std::holds_alternative<tarn_github::catalog_github_pr::ReviewResponse>(ok));
  EXPECT_EQ(std::get<tarn_github::catalog_github_pr::ReviewResponse>(ok).id, 7u);
  EXPECT_EQ(std::get<CatalogGitHubError>(
                api::submit_review_request(client(), budget, kInstallationToken, "o/refused", 3, body)),
            CatalogGitHubError::message(texts::kCouldNotComplete));
  EXPECT_TRUE(std::holds_alternative<api::ReviewUncertain>(
      api::submit_review_request(client(), budget, kInstallationToken, "o/gateway", 3, body)));
  EXPECT_TRUE(std::holds_alternative<api::ReviewUncertain>(
      api::submit_review_request(client(), budget, kInstallationToken, "o/garbled", 3, body)));

  // Copied, so the checks below do not depend on the list from fake_.requests() living past this
  // statement.
  const auto first = *fake_.requests().front().as_object();
  EXPECT_EQ(*first.find("body")->as_string(), body);
  EXPECT_EQ(*first.find("headers")->as_object()->find("content-type")->as_string(), "application/json");
}

TEST_F(GitHubRequests, AnInstallationTokenIsAskedForOneRepository) {
  fake_.answer({{"POST /app/installations/11/access_tokens",
                 answer(201, json::Object{{"token", kInstallationToken},
                                          {"expires_at", "2026-03-10T12:00:00Z"},
                                          {"permissions", json::Object{{"contents", "read"}}}})}});
  auto budget = request_budget(manual_.clock());
  // The two ids differ so that a swap would show: 11 belongs in the path and 22 in the repository
  // list of the body.
  auto minted = api::mint_installation_token_request(client(), budget, "app.jwt.value", 11, 22);
  ASSERT_TRUE(minted) << github_error_text(minted.error());
  EXPECT_EQ(minted->token, kInstallationToken);
  const auto request = *fake_.requests().front().as_object();
  // Compared as text, so the order of the keys and the absence of spaces are fixed along with the
  // values.
  EXPECT_EQ(*request.find("body")->as_string(),
            R"({"repository_ids":[22],"permissions":{"contents":"read","pull_requests":"write"}})");
  EXPECT_EQ(*request.find("headers")->as_object()->find("authorization")->as_string(), "Bearer app.jwt.value");
}

}  // namespace
