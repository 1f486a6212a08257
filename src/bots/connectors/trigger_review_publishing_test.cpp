// A trigger's review through an admitted GitHub App, against the GitHub fake:
// the attempt is recorded after the App's token and before anything is sent,
// so a head another run of the bot took sends nothing, and a refusal frees it.

#include "bots/connectors/trigger_review_publishing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "bots/accounts/github_transport.hpp"
#include "bots/connectors/review_publishing.hpp"
#include "bots/triggers/publications.hpp"
#include "bots/triggers/trigger_jobs_test_support.hpp"
#include "core/json.hpp"
#include "github/app_key_test_support.hpp"
#include "support/github_fake.hpp"

namespace tarn::bots {
namespace {

namespace json = tarn_core::json;
using bot_triggers::job_fixture::TriggerProfile;

// Gives the UTC time 3600 seconds ahead in the form 2030-01-02T03:04:05Z, so the token the fake
// mints has not expired whenever the suite runs. The text takes 20 characters and a terminator,
// within the 32 bytes of the buffer.
std::string in_an_hour() {
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) + 3600;
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Points an App publisher at the GitHub fake and pairs it with a trigger profile. One key pair,
// app 123, installation 11 and repository 4242 tie the fake's answers to the publisher and the
// target, so change them together.
class AppReviewRoad : public ::testing::Test {
 protected:
  // One key serves the whole suite. release() gives up the owning pointer, so TearDownTestSuite
  // has to free it.
  static void SetUpTestSuite() { key_ = github_test::make_key().release(); }
  static void TearDownTestSuite() { EVP_PKEY_free(key_); }

  void SetUp() override {
    ASSERT_FALSE(fake.origin().empty());
    // The fake gets only the public half; load_app_key below takes the private half of the same
    // pair, under the same app id.
    ASSERT_TRUE(fake.set(json::write(json::Value(json::Object{
        {"app", json::Object{{"id", 123}, {"public_key", github_test::pem_of(key_, github_test::KeyForm::PublicOnly)}}}}))));
    const json::Value minted = json::Object{
        {"status", 201},
        {"body", json::Object{{"token", "ghs_" + std::string(36, 's')},
                              {"expires_at", in_an_hour()},
                              {"permissions", json::Object{{"contents", "read"}, {"metadata", "read"},
                                                           {"pull_requests", "write"}}}}}};
    const json::Value reach = json::Object{
        {"status", 200},
        {"body", json::Object{{"total_count", 1},
                              {"repositories", json::Array{json::Object{
                                                   {"id", 4242}, {"full_name", "octo/app"}, {"private", false}}}}}}};
    ASSERT_TRUE(fake.answer({{"POST /app/installations/11/access_tokens", minted},
                             {"/installation/repositories?per_page=2&page=1", reach}}));
    auto loaded = tarn_github::catalog_github_pr::load_app_key(
        123, github_test::pem_of(key_, github_test::KeyForm::Pkcs8));
    ASSERT_TRUE(loaded);
    publisher.emplace(AppPublisher{tarn_github::catalog_github::new_client(std::make_shared<GitHubTransport>(),
                                                                    fake.origin(), fake.origin()),
                             std::make_shared<const tarn_github::catalog_github_pr::GitHubAppKey>(*loaded), 11});
  }

  // Queues a pull event and claims it at once. The two dereferences unwrap claim_job's result
  // without a check, so this relies on a job being there to claim.
  bot_triggers::ClaimedJob claim() {
    profile.queue(1, std::nullopt, bot_triggers::job_fixture::pull_event());
    return **bot_triggers::claim_job(*profile.state, std::nullopt);
  }
  // Flattens the outcome to one string, with "error: " before a failure, so tests compare a single
  // value. The first revision string equals target.head, 40 letters a.
  std::string publish(const bot_triggers::ClaimedJob& job, std::string body = "Looks sound.") {
    auto answer = publish_trigger_review_app(*publisher, *profile.state, job, target,
                                             {std::string(40, 'a'), std::string(40, 'b')}, {std::move(body), {}});
    return answer ? *answer : "error: " + answer.error();
  }
  // Counts requests whose path ends in /reviews; a missing path or one that is not a string adds
  // 0.
  std::size_t review_posts() const {
    std::size_t n = 0;
    for (const auto& request : fake.requests()) {
      const auto* path = request.as_object()->find("path");
      n += path && path->is_string() && path->as_string()->ends_with("/reviews");
    }
    return n;
  }

  static inline EVP_PKEY* key_ = nullptr;
  test_support::GitHubFake fake;
  TriggerProfile profile{bot_triggers::job_fixture::pull_rule(), ConnectionKind::GithubEvents};
  TriggerPullTarget target{4242, 5, std::string(40, 'a')};
  std::optional<AppPublisher> publisher;
};

TEST_F(AppReviewRoad, AHeadAnotherRunTookSendsNothingAndARefusedDraftFreesIt) {
  const bot_triggers::ClaimedJob first = claim();
  const bot_triggers::ClaimedJob second = claim();
  ASSERT_EQ(bot_triggers::record_publication(*profile.state, first, 4242, 5, target.head), true);
  EXPECT_EQ(publish(second), "error: " + std::string(kReviewAlreadyAttempted));

  // With the head free again, the empty body has to fail for another reason than a taken head. The
  // refused attempt must also remove its own record, or the last record_publication for `first`
  // would not return true.
  ASSERT_TRUE(bot_triggers::delete_publication(*profile.state, first, 4242, 5, target.head));
  const std::string refused = publish(second, "");
  EXPECT_TRUE(refused.starts_with("error: ")) << refused;
  EXPECT_NE(refused, "error: " + std::string(kReviewAlreadyAttempted));
  EXPECT_EQ(bot_triggers::record_publication(*profile.state, first, 4242, 5, target.head), true)
      << "a refused draft leaves the head free";
  EXPECT_EQ(review_posts(), 0u);

  // `first` holds the head again here, yet the answer is kNoLongerEnabled and not the sentence for
  // a taken head: losing the grant decides first.
  profile.sources[0].active = false;
  EXPECT_EQ(publish(second), "error: " + std::string(bot_triggers::kNoLongerEnabled));
}

}  // namespace
}  // namespace tarn::bots
