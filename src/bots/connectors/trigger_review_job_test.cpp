#include "bots/connectors/trigger_review_job.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "bots/accounts/github_transport.hpp"

namespace tarn::bots {
namespace {

namespace github = tarn_github::catalog_github;

// Pull request 0 is refused before any request, so no GitHub is needed to see
// the submission's own outcome come back.
TriggerReview unreachable_review() {
  return {.credential = {.client = new_github_rest_client(), .installation_token = "ghs_" + std::string(36, 's'),
                         .repository_id = 42},
          .number = 0,
          .expected = {std::string(40, 'a'), std::string(40, 'b')},
          .draft = {.body = "Looks fine.", .comments = {}}};
}

TEST(TriggerReviewJob, HandsBackTheSubmissionsOutcomeOrWhyItNeverRan) {
  auto runtime = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .blocking_threads = 1});
  auto outcome = start_trigger_review_job(*runtime, unreachable_review());
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const github::ReviewOutcome refused =
      github::ReviewRefused{github::github_error_text(github::CatalogGitHubError::repository_unavailable())};
  EXPECT_EQ(outcome.get(), refused);

  // A job the pool drops unrun still answers, so the publication step never waits forever.
  runtime->stop();
  auto dropped = start_trigger_review_job(*runtime, unreachable_review());
  runtime.reset();
  ASSERT_EQ(dropped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto answer = dropped.get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().ends_with("was cancelled")) << answer.error();
}

}  // namespace
}  // namespace tarn::bots
