// `bots_catalog` as the UI reaches it: the window rule, the refusals as
// changeRefused, and the re-check after a grant change, through the
// program's dispatcher.

#include "bots/commands/catalog_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/command_list.hpp"
#include "bots/accounts/catalog_requests.hpp"
#include "bots/accounts/catalog_service.hpp"
#include "bots/accounts/connector_settings.hpp"
#include "bots/model/catalog_requests.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"
#include "error/ipc_error.hpp"
#include "ipc/dispatcher.hpp"
#include "support/dispatch_call.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;
namespace json = tarn_core::json;

// Sends calls through the program's command list to a temporary bots folder, with a counter
// standing in for the connection re-check.
class CatalogCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_bot_catalog(app.handle, root);
    service = app.state.try_get<bot_catalog::CatalogService>();
    ASSERT_TRUE(service);
    // Setup leaves this hook unset, so it is filled before the first call.
    service->grants_changed = [this] { ++rechecks; };
    // Gives the bot id ana a folder, which the ghost id used further down lacks.
    fs::create_directories(root / "ana");
    test_support::write_file(root / "ana" / "bot.json", "{}");
  }

  ipc::InvokeReply call(const std::string& args, const std::string& window = "main") {
    return test_support::dispatch_call_from(dispatcher, window, "bots_catalog", args);
  }
  // An ok reply fails the test, and one that does not parse as an IpcError becomes a default
  // error, so the caller's checks still run.
  error::IpcError refused(const std::string& args, const std::string& window = "main") {
    auto reply = call(args, window);
    EXPECT_FALSE(reply.ok) << reply.json;
    return json::from_json<error::IpcError>(reply.json).value_or(error::IpcError{});
  }

  fs::path root = test_support::make_temp_dir("catalog-command") / "bots";
  // Must be declared before the dispatcher, which is built from its handle, as members are
  // initialized in this order.
  test_support::TestApp app;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  std::shared_ptr<bot_catalog::CatalogService> service;
  int rechecks = 0;
};

TEST_F(CatalogCommand, OnlyTheMainWindowManagesConnectionsAndRefusalsAreChangeRefused) {
  const std::string list = R"({"botId":null,"request":{"action":"list"}})";
  auto answered = call(list);
  ASSERT_TRUE(answered.ok) << answered.json;
  auto view = json::from_json<CatalogView>(answered.json);
  ASSERT_TRUE(view) << answered.json;
  EXPECT_TRUE(view->accounts.empty());
  // Searches the raw text, because the parsed view could not show a key that CatalogView lacks.
  EXPECT_EQ(answered.json.find("official_github_ready"), std::string::npos) << answered.json;

  // A settings file others may read is refused; the browser window never gets that far.
  test_support::write_file(root / bot_catalog::kSettingsFileName, "{}");
  ::chmod((root / bot_catalog::kSettingsFileName).c_str(), 0644);
  // The same list request is sent twice with the bad settings file in place. The browser window
  // gets the window message and not the settings one, so the window is checked first.
  const error::IpcError window = refused(list, "browser-page-1");
  EXPECT_EQ(window.kind, error::IpcErrorKind::ChangeRefused);
  EXPECT_EQ(window.message, "Open the bot in Tarn to manage its connections.");
  const error::IpcError unreadable = refused(list);
  EXPECT_EQ(unreadable.kind, error::IpcErrorKind::ChangeRefused);
  EXPECT_EQ(unreadable.message, bot_catalog::kSettingsError);

  // The settings file is still readable by others here, yet the answer is the bot rule, so that
  // rule comes before the settings.
  const error::IpcError rule = refused(R"({"botId":"ana","request":{"action":"start","provider":"github"}})");
  EXPECT_EQ(rule.kind, error::IpcErrorKind::ChangeRefused);
  EXPECT_EQ(rule.message, bot_catalog::kBotRule);

  // A request that is no catalogue request never reaches the catalogue.
  auto unknown = call(R"({"botId":null,"request":{"action":"rename"}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.json.find("request"), std::string::npos) << unknown.json;
  // One list succeeded and the other calls failed; neither may count.
  EXPECT_EQ(rechecks, 0);
}

TEST_F(CatalogCommand, OnlyASucceedingGrantChangeRechecksTheConnections) {
  auto listed = call(R"({"botId":"ana","request":{"action":"list"}})");
  ASSERT_TRUE(listed.ok) << listed.json;
  (void)refused(R"({"botId":"ghost","request":{"action":"revoke","accountId":"a"}})");
  // The hook needs a request that both changes grants and succeeds; the list misses the first
  // condition and the ghost revoke the second.
  EXPECT_EQ(rechecks, 0);
  // The test connected no account a, yet the revoke succeeds and counts.
  auto revoked = call(R"({"botId":"ana","request":{"action":"revoke","accountId":"a"}})");
  ASSERT_TRUE(revoked.ok) << revoked.json;
  EXPECT_EQ(rechecks, 1);
  // Leaving botId out acts like null. One succeeding change calls the hook once, so the count goes
  // from 1 to 2.
  auto disconnected = call(R"({"request":{"action":"disconnect","accountId":"a"}})");
  ASSERT_TRUE(disconnected.ok) << disconnected.json;
  EXPECT_EQ(rechecks, 2);
}

}  // namespace
}  // namespace tarn::bots
