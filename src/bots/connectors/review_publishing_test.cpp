/*
 * Publishes reviews through the broker fake and checks how often one is really posted. The fixture
 * sets up a bot, an account and a grant; outcome() turns a result into one string, and
 * review_posts() counts what reached the fake. The tests share one pattern: publish under
 * differing attempt names, then compare text and count. Records last for the whole test, so the
 * order of calls within a test matters.
 */
#include "bots/connectors/review_publishing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "core/json.hpp"
#include "support/broker_fake.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace broker = tarn_github::broker_client;
using test_support::BrokerFake;

const std::string kOtherHead(40, '3');
// The fake's unscripted answer, written as to_json writes it. Whole strings are compared, so the
// order of the members matters.
constexpr std::string_view kPublished =
    R"({"id":9001,"commitSha":"1111111111111111111111111111111111111111","url":"https://github.com/octo/tarn/pull/12#pullrequestreview-9001"})";

// A bot granted octo/tarn through the broker fake, with comment rights, under generation "g1".
class ReviewPublishing : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fake.origin().empty());
    fs::create_directories(root / "ana");
    test_support::write_file(root / "ana" / "bot.json", "{}");
    auto key = broker_client::verify_bot_identity(state, "ana", true);
    ASSERT_TRUE(key && *key);
    owner = **key;
    ASSERT_TRUE(bot_catalog::add_account(state, "octo", CatalogProvider::Github,
                                         GithubOfficialSecret{.origin = fake.base(), .token = std::string(BrokerFake::kSession)})
                    .has_value());
    account = bot_catalog::load_connector_settings(state)->accounts.back().id;
    grant(std::string(BrokerFake::kGrant));
  }
  // May be called again to replace the token while the generation stays "g1", so a review prepared
  // earlier still finds its grant.
  void grant(const std::string& token) {
    ScopedRepository repository{.installation = 7, .repository = 42, .label = "octo/tarn"};
    repository.official = OfficialScope{.origin = fake.base(), .generation = "g1", .token = token};
    ASSERT_TRUE(bot_catalog::assign_account(state, account, repository, owner).has_value());
  }
  static PreparedGitHubReview prepared(std::string head = std::string(BrokerFake::kHead)) {
    return {.repository = "octo/tarn",
            .generation = "g1",
            .review = {.number = 12,
                       .revision = {std::move(head), std::string(BrokerFake::kBase)},
                       .draft = {.body = "Looks sound.", .comments = {}}}};
  }
  // The "error: " prefix keeps a failure from being mistaken for a published result.
  std::string outcome(const PreparedGitHubReview& review, std::string_view attempt,
                      ReviewPublishingLimits limits = {}) {
    auto published = publish_prepared_review(state, "ana", review, attempt, limits);
    return published ? tarn_core::json::to_json(*published) : "error: " + published.error();
  }
  std::size_t review_posts() const {
    std::size_t n = 0;
    for (const auto& request : fake.requests()) {
      const auto* path = request.as_object()->find("path");
      n += path && path->is_string() && path->as_string()->ends_with("/v1/review");
    }
    return n;
  }
  static std::string error(std::string_view text) { return "error: " + std::string(text); }

  BrokerFake fake;
  // Declared before state, which is built from it.
  fs::path root = test_support::make_temp_dir("review-publishing");
  bot_catalog::CatalogState state{root};
  std::string owner;
  std::string account;
};

TEST_F(ReviewPublishing, EachHeadIsPostedOnceAndANewHeadMayBePostedAgain) {
  EXPECT_EQ(outcome(prepared(), "m1"), kPublished);
  EXPECT_EQ(review_posts(), 1u);
  EXPECT_TRUE(fs::exists(root / "review-publications.sqlite"));

  // A second approval of the same head, even of another card, sends nothing.
  EXPECT_EQ(outcome(prepared(), "m2"), error(kReviewAlreadyAttempted));
  // Even the attempt that published is refused when repeated: the record blocks by head, and the
  // attempt name does not reopen it.
  EXPECT_EQ(outcome(prepared(), "m1"), error(kReviewAlreadyAttempted));
  EXPECT_EQ(review_posts(), 1u);

  // After a push the same pull request may be reviewed again.
  ASSERT_TRUE(fake.script(R"({"review":{"body":{"id":9002,"commitSha":")" + kOtherHead + R"(","url":"u"}}})"));
  EXPECT_EQ(outcome(prepared(kOtherHead), "m3"), R"({"id":9002,"commitSha":")" + kOtherHead + R"(","url":"u"})");
  EXPECT_EQ(review_posts(), 2u);
}

TEST_F(ReviewPublishing, ApprovalsRacingOnOneHeadPostItOnce) {
  // Sized before the threads start, so each thread writes its own element and the vector does not
  // move. The index is captured by value because the loop goes on changing it.
  std::vector<std::string> outcomes(4);
  std::vector<std::thread> approvals;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    approvals.emplace_back([&, i] { outcomes[i] = outcome(prepared(), "m" + std::to_string(i)); });
  }
  for (auto& approval : approvals) approval.join();
  std::size_t published = 0;
  // Which thread wins is not fixed, so the check is for one success and the taken text from the
  // other three.
  for (const std::string& text : outcomes) {
    if (text == kPublished) {
      ++published;
    } else {
      EXPECT_EQ(text, error(kReviewAlreadyAttempted));
    }
  }
  EXPECT_EQ(published, 1u);
  EXPECT_EQ(review_posts(), 1u);
}

TEST_F(ReviewPublishing, ARefusalFreesTheHeadAndAnUnknownOutcomeKeepsItTaken) {
  ASSERT_TRUE(fake.script(R"({"review":{"status":409}})"));
  EXPECT_EQ(outcome(prepared(), "m1"), error(broker::broker_error_text(broker::BrokerErrorKind::PullRequestChanged)));
  // An empty script brings back the fake's usual answer for the retry.
  ASSERT_TRUE(fake.script("{}"));
  EXPECT_EQ(outcome(prepared(), "m2"), kPublished) << "nothing was published, so a retry proceeds";
  EXPECT_EQ(review_posts(), 2u);

  // A broker that does not answer in time may still have posted it.
  ASSERT_TRUE(fake.script(R"({"review":{"delay":30}})"));
  // The fake holds its answer far longer than these 300 milliseconds, so the client gives up
  // without knowing the outcome.
  const ReviewPublishingLimits short_limit{.broker_timeout = std::chrono::milliseconds(300)};
  EXPECT_EQ(outcome(prepared(kOtherHead), "m3", short_limit), error(broker::kReviewNotConfirmed));
  // Uses the normal time limit but does not wait, since the record of "m3" stops it before
  // anything is sent. The total below is therefore three: "m1", "m2" and "m3".
  EXPECT_EQ(outcome(prepared(kOtherHead), "m4"), error(kReviewAlreadyAttempted));
  EXPECT_EQ(review_posts(), 3u);
}

TEST_F(ReviewPublishing, OnlyTheGrantOfThePreparedGenerationPublishesWhateverTheLabelsCase) {
  struct Case {
    std::string repository;
    std::string generation;
    std::string want;
  };
  const std::string changed = error(kReviewGrantChanged);
  // The matching row stands last because it takes the head. The three before it fail at the grant
  // lookup, before a record is written, and so leave the head free.
  const std::vector<Case> cases = {
      {"octo/tarn", "g0", changed},
      {"octo/other", "g1", changed},
      {"octo/tarn", "", changed},
      {"OCTO/Tarn", "g1", std::string(kPublished)},
  };
  for (const Case& c : cases) {
    PreparedGitHubReview review = prepared();
    review.repository = c.repository;
    review.generation = c.generation;
    EXPECT_EQ(outcome(review, "m-" + c.repository + c.generation), c.want) << c.repository << " " << c.generation;
  }
  EXPECT_EQ(review_posts(), 1u);

  // A bot without an owner key holds no grant; a bot that is gone is refused before any lookup.
  fs::create_directories(root / "bia");
  test_support::write_file(root / "bia" / "bot.json", "{}");
  // Uses a head that has not been posted, so an existing record cannot be the reason for the
  // refusal.
  auto stranger = publish_prepared_review(state, "bia", prepared(kOtherHead), "m9");
  EXPECT_EQ(stranger.error(), bot_catalog::kNotGranted);
  EXPECT_EQ(publish_prepared_review(state, "ghost", prepared(kOtherHead), "m9").error(), broker_client::kBotGone);
  EXPECT_EQ(review_posts(), 1u);
}

TEST_F(ReviewPublishing, ATokenNotOfTheBrokerFormIsNeverSentAndLeavesTheHeadFree) {
  const std::string expired = error(broker::broker_error_text(broker::BrokerErrorKind::SessionExpired));
  // One character fewer and one more than the accepted 43.
  for (std::size_t size : {42u, 44u}) {
    grant(std::string(size, 'g'));
    // The record is written before the token is used, and both rounds share one head. The second
    // round can report the expired session again because the first removed its own record.
    EXPECT_EQ(outcome(prepared(), "m" + std::to_string(size)), expired) << size;
  }
  EXPECT_EQ(review_posts(), 0u);
  grant(std::string(BrokerFake::kGrant));
  // The same head is published at last, which shows that neither refused token left a record
  // behind.
  EXPECT_EQ(outcome(prepared(), "m43"), kPublished);
}

}  // namespace
}  // namespace tarn::bots
