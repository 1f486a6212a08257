#include "bots/accounts/connection_refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bots/accounts/connection_grants.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "core/json.hpp"
#include "github/user_token_refresh.hpp"
#include "support/github_fake.hpp"
#include "support/temp_env.hpp"

namespace connection_refresh_tests {

namespace fs = std::filesystem;
namespace json = tarn_core::json;
using namespace tarn::bots;
using bot_catalog::CatalogState;

const std::string kOldAccess = "ghu_" + std::string(36, 'o');
const std::string kOldRefresh = "ghr_" + std::string(36, 'o');
const std::string kNewAccess = "ghu_" + std::string(36, 'n');
const std::string kNewRefresh = "ghr_" + std::string(200, 'n');
const char* const kTokenPath = "POST /login/oauth/access_token";

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

json::Value token_answer(double delay = 0) {
  json::Object answer{{"status", 200},
                      {"body", json::Object{{"access_token", kNewAccess},
                                            {"refresh_token", kNewRefresh},
                                            {"token_type", "bearer"},
                                            {"scope", ""},
                                            {"expires_in", 28800},
                                            {"refresh_token_expires_in", 15897600}}}};
  if (delay > 0) answer.set("delay", delay);
  return answer;
}

class ConnectionRefresh : public ::testing::Test {
 protected:
  fs::path root = test_support::make_temp_dir("connection-refresh");
  CatalogState state{root};
  test_support::GitHubFake fake;
  std::string account;

  void SetUp() override {
    ASSERT_FALSE(fake.origin().empty());
    // About to expire: ten seconds left.
    GithubSecret secret{.client_id = "Iv1.0123456789abcdef",
                        .access_token = kOldAccess,
                        .refresh_token = kOldRefresh,
                        .refresh_expires_at = unix_now() + 100000,
                        .expires_at = unix_now() + 10};
    ASSERT_TRUE(bot_catalog::add_account(state, "acct", CatalogProvider::Github, secret));
    account = bot_catalog::load_connector_settings(state)->accounts.front().id;
  }
  std::size_t refreshes() const {
    std::size_t count = 0;
    for (const auto& request : fake.requests()) {
      count += *request.as_object()->find("path")->as_string() == "/login/oauth/access_token";
    }
    return count;
  }
  GithubSecret stored() const {
    return std::get<GithubSecret>(bot_catalog::load_connector_settings(state)->accounts.front().secret);
  }
  void relabel(std::string label) {
    std::lock_guard lock(state.file_lock);
    auto saved = bot_catalog::load_connector_settings(state);
    ASSERT_TRUE(saved);
    saved->accounts.front().label = std::move(label);
    ASSERT_TRUE(bot_catalog::save_connector_settings(state, *saved));
  }
};

TEST_F(ConnectionRefresh, TwoReadsAtOnceRefreshTheAccountOnce) {
  ASSERT_TRUE(fake.answer({{kTokenPath, token_answer(0.5)}}));
  std::vector<bot_catalog::Result<Secret>> results(2);
  std::vector<std::thread> readers;
  for (auto& result : results) {
    readers.emplace_back([&] { result = catalog_github::refresh_connection_token(state, account); });
  }
  for (auto& reader : readers) reader.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(std::get<GithubSecret>(*result).access_token, kNewAccess);
  }
  EXPECT_EQ(refreshes(), 1u) << "the second read waits and finds the saved secret";
  EXPECT_EQ(stored().access_token, kNewAccess);
  EXPECT_EQ(stored().refresh_token, kNewRefresh);
  EXPECT_GT(stored().expires_at.value_or(0), unix_now() + 28000);
}

TEST_F(ConnectionRefresh, ARefusedRefreshLeavesTheStoredSecret) {
  const struct {
    const char* name;
    json::Value answer;
    std::string_view error;
  } cases[] = {
      {"refresh token refused", json::Object{{"status", 400}, {"body", json::Object{{"error", "bad_refresh_token"}}}},
       tarn_github::catalog_github::kConnectionExpired},
      {"server error", json::Object{{"status", 500}, {"body", json::Object{}}},
       tarn_github::catalog_github::kConnectionNotNow},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake.answer({{kTokenPath, c.answer}}));
    auto result = catalog_github::refresh_connection_token(state, account);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_EQ(stored().access_token, kOldAccess) << c.name;
  }
  auto unknown = catalog_github::refresh_connection_token(state, "no-such-account");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), bot_catalog::kConnectionChanged);
}

TEST_F(ConnectionRefresh, ARefreshedSecretWhoseSaveFailsServesTheSession) {
  ASSERT_TRUE(fake.answer({{kTokenPath, token_answer()}}));
  // A label that leaves the file too little room for the longer refreshed tokens.
  relabel("");
  const auto bare = fs::file_size(state.settings_path);
  relabel(std::string(bot_catalog::kSettingsLimit - 50 - bare, 'x'));

  auto failed = catalog_github::refresh_connection_token(state, account);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), bot_catalog::kSettingsError) << "the failed save is shown";
  EXPECT_EQ(stored().access_token, kOldAccess);

  // The old refresh token is spent: the new secret serves without asking GitHub again.
  auto kept = catalog_github::refresh_connection_token(state, account);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(std::get<GithubSecret>(*kept).access_token, kNewAccess);
  EXPECT_EQ(refreshes(), 1u);

  relabel("acct");
  auto saved = catalog_github::refresh_connection_token(state, account);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(stored().access_token, kNewAccess) << "saved once there is room";
  EXPECT_EQ(stored().refresh_token, kNewRefresh);
  EXPECT_TRUE(state.kept_secrets.empty());
  EXPECT_EQ(refreshes(), 1u);
}

}  // namespace connection_refresh_tests
