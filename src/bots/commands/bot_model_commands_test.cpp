#include "bots/commands/bot_model_commands.hpp"

#include <gtest/gtest.h>

#include "bots/accounts/chatgpt_client.hpp"
#include "bots/accounts/chatgpt_login.hpp"
#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/model/chatgpt_access.hpp"
#include "bots/model/model_catalog.hpp"
#include "config/config_store.hpp"
#include "support/chatgpt_browser.hpp"
#include "support/chatgpt_fake.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots {
namespace {

using testing_support::BotCommandsTest;
namespace json = tarn_core::json;

BotModelCatalog empty(ModelCatalogState state, const char* detail) {
  return BotModelCatalog{.models = {}, .state = state, .detail = detail};
}

// The sign-in and its account as the app registers them, over a config file
// whose plan-usage switch the test turns.
struct ChatGptAccount {
  explicit ChatGptAccount(test_support::TestApp& app) {
    app.state.manage(config);
    app.state.manage(login);
    app.state.manage<ChatGptAccess>(std::make_shared<ChatGptClient>(
        login, [config = config] { return config->snapshot_config().bots.chatgpt.enabled; }));
  }
  void set_plan(bool on) const {
    ASSERT_TRUE(config->modify_settings([on](config::AppConfig& c) { c.bots.chatgpt.enabled = on; }));
  }

  std::filesystem::path home = test_support::make_temp_dir("models-home");
  std::shared_ptr<config::ConfigStore> config = std::make_shared<config::ConfigStore>(home / "config.json", home);
  std::shared_ptr<chatgpt_login::ChatGptLogin> login =
      std::make_shared<chatgpt_login::ChatGptLogin>(chatgpt_login::LoginOptions{
          .file = home / "chatgpt.json",
          .announce = {},
          .open_browser = [](const std::string& url) { (void)test_support::follow_sign_in_redirect(url); },
          .now = {},
          .sign_in_wait = std::chrono::seconds(60)});
};

TEST_F(BotCommandsTest, ModelsAnswerACatalogueForEveryProvider) {
  ChatGptAccount account(app);
  // No claude on PATH: the claude answer is the program's own failure state.
  test_support::ScopedEnv path("PATH", test_support::make_temp_dir("empty-path").c_str());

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

  account.set_plan(true);
  EXPECT_EQ(ok<BotModelCatalog>("bots_models", R"({"provider":"chatgpt"})"),
            empty(ModelCatalogState::SignedOut, "sign in with ChatGPT in Settings → Bots & accounts to continue"))
      << "read anew at each call, so the switch needs no restart";
}

TEST_F(BotCommandsTest, ModelsOfASignedInChatGptAccountComeFromTheService) {
  test_support::ChatGptFake fake;
  ASSERT_FALSE(fake.origin().empty());
  ASSERT_TRUE(fake.set(R"({"models":[{"slug":"gpt-a","display_name":"GPT A","visibility":"list"},)"
                       R"({"slug":"gpt-b","display_name":"GPT B","description":"Quick.","visibility":"list"}]})"));
  ChatGptAccount account(app);
  account.set_plan(true);
  account.login->start_sign_in();
  ASSERT_TRUE(test_support::wait_for(
      [&] { return account.login->status().phase == chatgpt_login::ChatGptPhase::SignedIn; }));

  const BotModelCatalog ready{.models = {{"gpt-a", "GPT A", std::nullopt}, {"gpt-b", "GPT B", "Quick."}},
                              .state = ModelCatalogState::Ready,
                              .detail = std::nullopt};
  EXPECT_EQ(ok<BotModelCatalog>("bots_models", R"({"provider":"chatgpt"})"), ready);

  // Plan usage off: no request reaches the service.
  account.set_plan(false);
  const auto asked = [&] {
    std::size_t n = 0;
    for (const auto& entry : fake.requests()) n += *entry.as_object()->find("path")->as_string() == "/v1/models";
    return n;
  };
  const std::size_t before = asked();
  EXPECT_EQ(ok<BotModelCatalog>("bots_models", R"({"provider":"chatgpt"})").state, ModelCatalogState::Disabled);
  EXPECT_EQ(asked(), before);
  EXPECT_EQ(before, 1u);
}

}  // namespace
}  // namespace tarn::bots
