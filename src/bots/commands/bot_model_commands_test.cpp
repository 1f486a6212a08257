#include "bots/commands/bot_model_commands.hpp"

#include <gtest/gtest.h>

#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/model_catalog.hpp"
#include "config/config_store.hpp"

namespace tarn::bots {
namespace {

using testing_support::BotCommandsTest;
namespace json = tarn_core::json;

TEST_F(BotCommandsTest, ModelsAnswerACatalogueForEveryProvider) {
  const auto home = test_support::make_temp_dir("models-home");
  auto config = std::make_shared<config::ConfigStore>(home / "config.json", home);
  app.state.manage(config);
  // No claude on PATH: the claude answer is the program's own failure state.
  test_support::ScopedEnv path("PATH", test_support::make_temp_dir("empty-path").c_str());

  const auto empty = [](ModelCatalogState state, const char* detail) {
    return BotModelCatalog{.models = {}, .state = state, .detail = detail};
  };
  const BotModelCatalog unsupported =
      empty(ModelCatalogState::Unsupported, "This bot provider is not available in Tarn.");
  const std::pair<std::string, BotModelCatalog> cases[] = {
      {"claude", empty(ModelCatalogState::Unavailable,
                       "Install or update the native Claude Code CLI and put it on the app's PATH.")},
      {"chatgpt", empty(ModelCatalogState::Disabled, "Turn on ChatGPT plan usage in Settings → Bots & accounts.")},
      {"grok", unsupported},
      {"Claude", unsupported},
      {" claude", unsupported},
      {"", unsupported},
  };
  for (const auto& [provider, expected] : cases) {
    EXPECT_EQ(ok<BotModelCatalog>("bots_models", R"({"provider":)" + json::to_json(provider) + "}"), expected)
        << provider;
  }

  ASSERT_TRUE(config->modify_settings([](config::AppConfig& c) { c.bots.chatgpt.enabled = true; }));
  EXPECT_EQ(ok<BotModelCatalog>("bots_models", R"({"provider":"chatgpt"})"),
            empty(ModelCatalogState::Unavailable, "ChatGPT is not available in this Tarn session."))
      << "read anew at each call, so the switch needs no restart";
}

}  // namespace
}  // namespace tarn::bots
