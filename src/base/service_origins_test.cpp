/*
 * Checks that the origins lead to a local fake during the fake's lifetime and to the built-in
 * hosts after it. Each test holds the fake in an inner block, so its destructor has run before the
 * built-in values are compared.
 */
#include "base/service_origins.hpp"

#include <gtest/gtest.h>

#include "support/chatgpt_fake.hpp"
#include "support/github_fake.hpp"
#include "support/jev_fake.hpp"

TEST(ServiceOrigins, ATestBuildReachesTheFakeWhileItRunsAndTheBuiltInHostsOtherwise) {
  {
    test_support::ChatGptFake fake;
    // An empty origin means that the fake did not start; the comparisons below would then say
    // nothing about the override.
    ASSERT_FALSE(fake.origin().empty());
    EXPECT_EQ(tarn::service::chatgpt_auth_origin(), fake.origin());
    EXPECT_EQ(tarn::service::openai_api_base(), fake.origin() + "/v1");
  }
  EXPECT_EQ(tarn::service::chatgpt_auth_origin(), "https://auth.openai.com");
  EXPECT_EQ(tarn::service::openai_api_base(), "https://api.openai.com/v1");
}

TEST(ServiceOrigins, TheJevOriginLeadsToItsFakeOnlyWhileTheFakeRuns) {
  {
    test_support::JevFake fake;
    ASSERT_FALSE(fake.origin().empty());
    EXPECT_EQ(tarn::service::jev_origin(), fake.origin());
  }
  EXPECT_EQ(tarn::service::jev_origin(), "https://api.typesafe.ai");
}

TEST(ServiceOrigins, TheGitHubOriginsLeadToItsFakeOnlyWhileTheFakeRuns) {
  {
    test_support::GitHubFake fake;
    ASSERT_FALSE(fake.origin().empty());
    // One fake stands in for both GitHub origins, which differ again once it is gone.
    EXPECT_EQ(tarn::service::github_api_origin(), fake.origin());
    EXPECT_EQ(tarn::service::github_web_origin(), fake.origin());
  }
  EXPECT_EQ(tarn::service::github_api_origin(), "https://api.github.com");
  EXPECT_EQ(tarn::service::github_web_origin(), "https://github.com");
}
