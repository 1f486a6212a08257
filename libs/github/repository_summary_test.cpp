/*
 * Runs read_repository_summary through a real client and transport against a scripted GitHub fake.
 * A table of answers, keyed by path and query, describes one healthy repository, and each test
 * replaces single entries to get the situation it needs. The tests then look at the summary or
 * error returned, and some also at the requests the fake recorded, which shows the order of reads
 * and the reads that must not happen.
 */
#include "github/repository_summary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/accounts/github_transport.hpp"
#include "core/json.hpp"
#include "support/github_fake.hpp"

namespace repository_summary_tests {

using namespace tarn_github;
using namespace tarn_github::catalog_github;
namespace json = tarn_core::json;

// Four characters of prefix and 36 of filler, 40 in all.
const std::string kUserToken = "ghu_" + std::string(36, 'u');
// These paths are both the keys of the scripted answers and the expected requests, so they must
// match the built paths to the character, order of query parameters included. The 5 and 10 at the
// ends repeat kSummaryPulls, kSummaryRuns and kSummaryChecks; changing one of those means changing
// the path here.
const char* const kInstallations = "/user/installations?per_page=50&page=1";
const char* const kRepositories = "/user/installations/7/repositories?per_page=50&page=1";
const char* const kPulls = "/repos/o/r/pulls?state=open&sort=updated&direction=desc&per_page=5";
const char* const kRuns = "/repos/o/r/actions/runs?exclude_pull_requests=true&per_page=5";
const char* const kChecks = "/repos/o/r/check-suites/77/check-runs?filter=latest&per_page=10";

// Wraps a body with its HTTP status, the form in which the table holds an answer.
json::Value ok(json::Value body) { return json::Object{{"status", 200}, {"body", std::move(body)}}; }

// The id stays 42 whatever the name, so a rename can be played as the same repository under a new
// full_name.
json::Value repositories(const std::string& full_name, bool is_private = true) {
  return ok(json::Object{
      {"total_count", 1},
      {"repositories", json::Array{json::Object{{"id", 42}, {"full_name", full_name}, {"private", is_private}}}}});
}

// The title carries a right-to-left override (U+202E) after "Fix", which the display text must
// lose. A repo other than 42 makes the row belong to a foreign base.
json::Value pull(std::uint64_t number, std::uint64_t repo = 42) {
  return json::Object{{"number", number},
                      {"title", "Fix\u202e the parser"},
                      {"draft", false},
                      {"updated_at", "2026-01-02T03:04:05Z"},
                      {"base", json::Object{{"repo", json::Object{{"id", repo}}}}}};
}

// Without a suite the key is left out altogether rather than sent as null.
json::Value run(std::uint64_t id, std::optional<std::uint64_t> suite, std::uint64_t repo = 42) {
  json::Object out{{"id", id},           {"name", "CI"}, {"status", "completed"}, {"conclusion", "failure"},
                   {"updated_at", "2026-01-02T03:04:05Z"}, {"repository", json::Object{{"id", repo}}}};
  if (suite) out.set("check_suite_id", *suite);
  return out;
}

// The default suite, 77, is that of the newest run in answers(), so a check made with another
// suite is a mismatch.
json::Value check(std::uint64_t id, std::uint64_t suite = 77) {
  return json::Object{{"id", id},
                      {"name", "build"},
                      {"status", "completed"},
                      {"conclusion", "success"},
                      {"check_suite", json::Object{{"id", suite}}}};
}

// Installation 7 reaches repository 42 "o/r", one open pull request, two runs, one check.
json::Object answers() {
  const json::Object permissions{
      {"metadata", "read"}, {"actions", "read"}, {"checks", "read"}, {"pull_requests", "read"}};
  // The newest run, 300, belongs to suite 77 and the older one, 299, to suite 76. Only suite 77
  // has a scripted answer.
  return {{kInstallations, ok(json::Object{{"total_count", 1},
                                           {"installations", json::Array{json::Object{{"id", 7},
                                                                                      {"permissions", permissions},
                                                                                      {"suspended_at", nullptr}}}}})},
          {kRepositories, repositories("o/r")},
          {kPulls, ok(json::Array{pull(12)})},
          {kRuns, ok(json::Object{{"workflow_runs", json::Array{run(300, 77), run(299, 76)}}})},
          {kChecks, ok(json::Object{{"check_runs", json::Array{check(301)}}})}};
}

// GoogleTest builds a new fixture for each test, so the fake and its recorded requests are not
// shared between tests.
class RepositorySummary : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a fake to talk to.
  void SetUp() override { ASSERT_FALSE(fake_.origin().empty()); }

  std::expected<GitHubSummary, CatalogGitHubError> read() const {
    // The web origin differs from the fake's own origin on purpose: the links in a summary can
    // then be told from the address the API requests go to.
    auto client = new_client(std::make_shared<tarn::bots::GitHubTransport>(), fake_.origin(), "https://github.test");
    return read_repository_summary(client, kUserToken, 7, 42);
  }
  std::vector<std::string> asked() const {
    std::vector<std::string> paths;
    for (const auto& request : fake_.requests()) {
      const auto& entry = *request.as_object();
      const std::string query = *entry.find("query")->as_string();
      // Joins path and query again into the form of the constants above; the question mark appears
      // only when there is a query.
      paths.push_back(*entry.find("path")->as_string() + (query.empty() ? "" : "?" + query));
    }
    return paths;
  }

  test_support::GitHubFake fake_;
};

TEST_F(RepositorySummary, ReadsThePictureBetweenTwoAccessChecks) {
  ASSERT_TRUE(fake_.answer(answers()));
  auto summary = read();
  ASSERT_TRUE(summary) << github_error_text(summary.error());
  EXPECT_EQ(summary->repository,
            (GitHubRepository{.installation_id = 7, .id = 42, .full_name = "o/r", .is_private = true}));
  ASSERT_EQ(summary->pull_requests.size(), 1u);
  EXPECT_EQ(summary->pull_requests[0].title, "Fix the parser") << "display texts lose their bidirectional marks";
  EXPECT_EQ(summary->pull_requests[0].url, "https://github.test/o/r/pull/12");
  ASSERT_EQ(summary->workflow_runs.size(), 2u);
  EXPECT_EQ(summary->workflow_runs[0].url, "https://github.test/o/r/actions/runs/300");
  ASSERT_EQ(summary->checks.size(), 1u);
  EXPECT_EQ(summary->checks[0].id, 301u);
  EXPECT_EQ(summary->checks_for_run_id, 300u);
  // The two access requests frame the three reads, and nothing is asked for suite 76 of the older
  // run.
  EXPECT_EQ(asked(), (std::vector<std::string>{kInstallations, kRepositories, kPulls, kRuns, kChecks,
                                               kInstallations, kRepositories}));
}

TEST_F(RepositorySummary, NoChecksAreAskedWithoutANewestSuite) {
  // Two ways to have no newest suite: no runs at all, or a newest run without one. In the second
  // case run 299 still has suite 76, which must not be used in its place.
  for (const auto& runs : {json::Array{}, json::Array{run(300, std::nullopt), run(299, 76)}}) {
    auto scripted = answers();
    scripted.set(kRuns, ok(json::Object{{"workflow_runs", runs}}));
    // With the runs empty the pull requests are emptied too, so a repository with nothing to show
    // is still read successfully.
    if (runs.empty()) scripted.set(kPulls, ok(json::Array{}));
    ASSERT_TRUE(fake_.answer(scripted));
    auto summary = read();
    ASSERT_TRUE(summary) << github_error_text(summary.error());
    EXPECT_TRUE(summary->checks.empty());
    EXPECT_EQ(summary->checks_for_run_id, std::nullopt);
    for (const auto& path : asked()) EXPECT_EQ(path.find("check-suites"), std::string::npos) << path;
  }
}

TEST_F(RepositorySummary, AnythingOfAnotherRepositoryOrTooMuchGivesNoSummary) {
  const auto unavailable = CatalogGitHubError::repository_unavailable();
  const auto unexpected = CatalogGitHubError::message(texts::kUnexpected);
  // Six and eleven are one above the limits of 5 and 10. The rows themselves carry matching ids,
  // so their number is the only ground for refusal.
  json::Array six;
  for (std::uint64_t n = 1; n <= 6; ++n) six.push_back(pull(n));
  json::Array eleven;
  for (std::uint64_t n = 1; n <= 11; ++n) eleven.push_back(check(n));
  // Each case swaps the answer under one key of the healthy table. Where the answer is a list of
  // two, the first access check sees "o/r" as private and the second sees the new name or the
  // public state, so only the final comparison can refuse it.
  const struct {
    const char* name;
    const char* key;
    json::Value answer;
    CatalogGitHubError error;
  } cases[] = {
      {"pull request of another base", kPulls, ok(json::Array{pull(12, 43)}), unavailable},
      {"run of another repository", kRuns, ok(json::Object{{"workflow_runs", json::Array{run(300, 77, 43)}}}),
       unavailable},
      {"check of another suite", kChecks, ok(json::Object{{"check_runs", json::Array{check(301, 78)}}}),
       unavailable},
      {"six pull requests", kPulls, ok(six), unexpected},
      {"eleven checks", kChecks, ok(json::Object{{"check_runs", eleven}}), unexpected},
      {"renamed between the checks", kRepositories, json::Array{repositories("o/r"), repositories("o/r2")},
       unavailable},
      {"made public between the checks", kRepositories,
       json::Array{repositories("o/r"), repositories("o/r", false)}, unavailable},
  };
  for (const auto& c : cases) {
    test_support::GitHubFake fake;  // a list of answers is taken in turn: each case starts afresh
    auto scripted = answers();
    scripted.set(c.key, c.answer);
    ASSERT_TRUE(fake.answer(scripted)) << c.name;
    // No links are checked here, so the fake's origin serves as the web origin too.
    auto client = new_client(std::make_shared<tarn::bots::GitHubTransport>(), fake.origin(), fake.origin());
    auto summary = read_repository_summary(client, kUserToken, 7, 42);
    ASSERT_FALSE(summary) << c.name;
    EXPECT_EQ(summary.error(), c.error) << c.name << ": " << github_error_text(summary.error());
  }
}

}  // namespace repository_summary_tests
