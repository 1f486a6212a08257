/*
 * Checks the parts of the GitHub layer that work without a server: the forms of ids, names and
 * credentials, the error sentences, and the arithmetic of waits, budgets and pauses. The timed
 * tests give a manual clock to a budget, a client or the wait calculation, and derive each
 * expected value from how far that clock was moved. Budgets and pauses keep state between calls,
 * so the order of steps within those tests matters.
 */
#include "github/catalog_github.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "github/catalog_github_api.hpp"
#include "github/test_clock_for_tests.hpp"

namespace {

using namespace tarn_github::catalog_github;
namespace api = tarn_github::catalog_github_api;
using namespace std::chrono_literals;

TEST(GitHubChecks, IdsAndFullNamesTakeOnlyWhatGitHubAllows) {
  EXPECT_FALSE(valid_github_id(0));
  EXPECT_TRUE(valid_github_id(1));
  // 2^53 - 1 is the last id accepted; above it, a JSON reader that stores numbers as doubles can
  // no longer tell neighbouring integers apart.
  EXPECT_TRUE(valid_github_id(9007199254740991ULL));
  EXPECT_FALSE(valid_github_id(9007199254740992ULL));

  const std::string long_owner(101, 'a');
  // A dot is fine inside a repository name but not in an owner, and "." or ".." alone is refused,
  // since either would change the meaning of a URL path. A name may have 100 characters, while an
  // owner of 101 is too long.
  const struct {
    std::string name;
    bool valid;
  } names[] = {
      {"octo-org/tool_kit", true},   {"octo/read.me", true},   {"o/" + std::string(100, 'n'), true},
      {"octo/.", false},             {"octo/..", false},       {"/name", false},
      {"octo/", false},              {"octo/name/more", false}, {long_owner + "/name", false},
      {"octo/has space", false},     {"oc.to/name", false},    {"octo", false},
  };
  for (const auto& c : names) EXPECT_EQ(valid_full_name(c.name), c.valid) << c.name;
}

TEST(GitHubChecks, CredentialFormsAreCheckedBeforeTheyAreSent) {
  // Nine characters after "Iv1." are one too few; the same id with ten passes below.
  EXPECT_FALSE(validate_client_id("Iv1.abcdefghi"));
  // Surrounding white space is removed and the trimmed id is what comes back, so callers should
  // use the result and not their input.
  EXPECT_EQ(validate_client_id("  Ivabcdefghij \n").value_or(""), "Ivabcdefghij");
  EXPECT_EQ(validate_client_id("Iv1.abcdefghij").value_or(""), "Iv1.abcdefghij");
  EXPECT_EQ(validate_client_id("123456").error(), CatalogGitHubError::message(texts::kClientId));

  // Twenty characters after the prefix is the least a user token may have; the next check drops
  // one and fails.
  const std::string user = "ghu_" + std::string(20, 'a');
  EXPECT_TRUE(check_user_token(user));
  EXPECT_EQ(check_user_token("ghu_" + std::string(19, 'a')).error(),
            CatalogGitHubError::message(texts::kUserTokenRequired));
  EXPECT_FALSE(check_user_token("ghr_" + std::string(20, 'a')));
  EXPECT_FALSE(check_user_token("ghu_" + std::string(19, 'a') + "."));
  // 4 + 509 = 513 characters is too long for a user token.
  EXPECT_FALSE(check_user_token("ghu_" + std::string(509, 'a')));
  EXPECT_TRUE(check_refresh_token("ghr_" + std::string(20, 'b')));
  EXPECT_EQ(check_refresh_token(user).error(), CatalogGitHubError::message(texts::kCannotRefresh));
  // Installation tokens have a wider limit and alphabet: this one has 4 + 8000 + 6 = 8010
  // characters and a dot, which a user token may not contain. The next has 8193 and is refused.
  EXPECT_TRUE(check_installation_token("ghs_" + std::string(8000, 'c') + ".x_y-z"));
  EXPECT_EQ(check_installation_token("ghs_" + std::string(8189, 'c')).error(),
            CatalogGitHubError::message(texts::kInstallationTokenRequired));
  // Unlike a client id, a token is not trimmed, so a trailing newline makes it invalid.
  EXPECT_FALSE(check_installation_token("ghs_" + std::string(20, 'c') + "\n"));

  // Only asks whether the text can stand in a header, not whether it is a token: a short value and
  // a tab pass, while a newline and the delete character do not.
  EXPECT_EQ(api::bearer_value("ghu_abc").value_or(""), "Bearer ghu_abc");
  EXPECT_TRUE(api::bearer_value("with\ttab"));
  EXPECT_EQ(api::bearer_value("line\nbreak").error(), CatalogGitHubError::message(texts::kUnexpected));
  EXPECT_FALSE(api::bearer_value("del\x7F"));
}

TEST(GitHubChecks, ErrorTextsAreTheFixedSentences) {
  EXPECT_EQ(github_error_text(CatalogGitHubError::rate_limited(42)),
            "GitHub is rate-limiting requests. Try again in 42 seconds.");
  EXPECT_EQ(github_error_text(CatalogGitHubError::repository_unavailable()), texts::kRepositoryUnavailable);
  EXPECT_EQ(github_error_text(CatalogGitHubError::message(texts::kDenied)), texts::kDenied);
}

TEST(GitHubRateLimits, TheWaitComesFromTheHeadersWithinFiveSecondsAndADay) {
  github_test::ManualClock manual;
  const auto now = manual.unix_now();
  // The reset header names a moment in Unix seconds, so the wait is that moment minus now: 40
  // here, and -100 for the past one, which is raised to the minimum of 5.
  const std::string ahead = std::to_string(now + 40);
  const std::string past = std::to_string(now - 100);
  // In these rows a 429 is a limit even without usable headers and then waits 60 seconds. A 403
  // counts only with a retry-after or with no requests remaining, and the 500 and 200 rows give no
  // wait despite their headers. A retry-after must be digits with at most a leading plus; anything
  // else, or a number too big for 64 bits, is ignored and the reset header is tried next.
  const struct {
    long status;
    tarn_github::HttpHeaders headers;
    std::optional<std::uint64_t> wait;
  } cases[] = {
      {429, {{"Retry-After", "0"}}, 5},
      {429, {}, 60},
      {429, {{"retry-after", "999999"}}, 86400},
      {429, {{"retry-after", "+30"}}, 30},
      {429, {{"retry-after", "30s"}}, 60},
      {429, {{"retry-after", "-5"}}, 60},
      {429, {{"retry-after", "1.5"}}, 60},
      {429, {{"retry-after", "+"}}, 60},
      {429, {{"retry-after", "99999999999999999999"}}, 60},
      {429, {{"retry-after", "30s"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", ahead}}, 40},
      {403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", ahead}}, 40},
      {403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", past}}, 5},
      {403, {{"x-ratelimit-remaining", "0"}}, 60},
      {403, {{"x-ratelimit-remaining", "12"}}, std::nullopt},
      {403, {}, std::nullopt},
      {403, {{"retry-after", "120"}}, 120},
      {500, {{"retry-after", "120"}}, std::nullopt},
      {200, {{"x-ratelimit-remaining", "0"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    tarn_github::HttpResponse answer{.status = c.status, .headers = c.headers, .body = {}};
    // Labels a failure with the first header only; the check for an empty list must come first
    // because front() on one is undefined.
    const std::string shown = c.headers.empty() ? "" : c.headers.front().first + ": " + c.headers.front().second;
    EXPECT_EQ(rate_limit_wait(answer, manual.clock()), c.wait) << c.status << " " << shown;
  }
}

TEST(GitHubBudget, ARequestTakesAtMostFiveSecondsAndWhatIsLeftOfTwenty) {
  github_test::ManualClock manual;
  auto budget = request_budget(manual.clock());
  EXPECT_EQ(api::take_request_slot(budget).value(), 5000ms);
  manual.advance(8000ms);
  EXPECT_EQ(api::take_request_slot(budget).value(), 5000ms);  // 12 s left
  // 8 + 8.5 = 16.5 seconds are gone, so the 3.5 left of 20 now limit the request instead of the
  // cap of five.
  manual.advance(8500ms);
  EXPECT_EQ(api::take_request_slot(budget).value(), 3500ms);
  manual.advance(3500ms);
  EXPECT_EQ(api::take_request_slot(budget).error(), CatalogGitHubError::message(texts::kRequestLimit));
  // Three slots are gone after four calls: a call refused because the time is up takes none.
  EXPECT_EQ(budget.remaining, kRequestsPerOperation - 3);
}

TEST(GitHubRateLimits, ALongerPauseRecordedEarlierWins) {
  github_test::ManualClock manual;
  // No transport is needed, since only the pause kept by the client is read and written and
  // nothing is sent.
  auto client = new_client(nullptr, "https://127.0.0.1:1", "https://127.0.0.1:1", manual.clock());
  EXPECT_TRUE(api::check_rate_limit_pause(client));
  EXPECT_EQ(api::record_rate_limit(client, 90), CatalogGitHubError::rate_limited(90));
  manual.advance(1500ms);
  // The first pause ends at 90 s, while this one would end at 1.5 + 10 = 11.5 s, so the first
  // stays. Of it 88.5 s remain, reported as 89.
  EXPECT_EQ(api::record_rate_limit(client, 10), CatalogGitHubError::rate_limited(89));
  EXPECT_EQ(api::check_rate_limit_pause(client).error(), CatalogGitHubError::rate_limited(89));
  manual.advance(88500ms);
  EXPECT_TRUE(api::check_rate_limit_pause(client));  // a pause in the past holds nothing back
}

}  // namespace
