// The agents' access as the settings file holds it, read again at every call.

#include "browser/config_access_settings.hpp"

#include <gtest/gtest.h>

#include "config/config_store.hpp"
#include "support/temp_env.hpp"

namespace tarn::browser {
namespace {

TEST(ConfigAccessSettings, TheLevelAndSitesFollowTheSettingsWithoutARestart) {
  const auto home = test_support::make_temp_dir("home");
  test_support::write_file(home / "config.json",
                           R"({"browser": {"agentAccess": "readOnly", "allowedSites": ["example.com", "*.test"]}})");
  auto store = std::make_shared<config::ConfigStore>(home / "config.json", home);
  auto access = config_access_settings(store);
  EXPECT_EQ(access->access_level(), AgentBrowserAccess::ReadOnly);
  EXPECT_EQ(access->allowed_sites(), (std::vector<std::string>{"example.com", "*.test"}));

  ASSERT_TRUE(store->modify_settings([](config::AppConfig& config) {
    config.browser.agent_access = config::AgentBrowserAccess::Off;
    config.browser.allowed_sites.clear();
  }));
  EXPECT_EQ(access->access_level(), AgentBrowserAccess::Off);
  EXPECT_TRUE(access->allowed_sites().empty());

  // An edit of the file by hand applies at the next read after the store reloads it.
  test_support::write_file(home / "config.json",
                           R"({"browser": {"agentAccess": "full", "allowedSites": ["a.example"]}})");
  store->reload_config();
  EXPECT_EQ(access->access_level(), AgentBrowserAccess::Full);
  EXPECT_EQ(access->allowed_sites(), (std::vector<std::string>{"a.example"}));

  // Without settings agents have the default: full control on any site.
  EXPECT_EQ(config_access_settings(nullptr)->access_level(), AgentBrowserAccess::Full);
}

}  // namespace
}  // namespace tarn::browser
