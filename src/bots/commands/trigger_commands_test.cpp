// `bots_triggers` as the UI reaches it through the program's dispatcher: the
// window rule, the request reader, and the refusals with their kinds.

#include "bots/commands/trigger_commands.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_list.hpp"
#include "bots/model/trigger_records.hpp"
#include "bots/triggers/trigger_store.hpp"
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

// Drives `bots_triggers` through a real dispatcher built from the program's command list, so
// window rules, argument reading and error shapes are tested together. SetUp must register the
// trigger state before it can replace that state's source lookup with one fixed webhook source,
// `s1`. Each test then sends raw JSON through `call`, or through `refused` when an error is
// expected, against a bot folder `ana` in a temporary root.
class TriggerCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_bot_triggers(app.handle, root);
    auto state = app.state.try_get<bot_triggers::TriggerState>();
    ASSERT_TRUE(state);
    state->sources = [](std::string_view, std::string_view) -> std::expected<std::vector<TriggerSource>, std::string> {
      return std::vector<TriggerSource>{{"s1", "Signed webhook", ConnectionKind::Generic, true}};
    };
    fs::create_directories(root / "ana");
    test_support::write_file(root / "ana" / "bot.json", "{}");
  }

  ipc::InvokeReply call(const std::string& args, const std::string& window = "main") {
    return test_support::dispatch_call_from(dispatcher, window, "bots_triggers", args);
  }
  error::IpcError refused(const std::string& args, const std::string& window = "main") {
    // A reply that can't be read as an IpcError becomes a default one, so the caller's checks on
    // kind and message report the mismatch.
    auto reply = call(args, window);
    EXPECT_FALSE(reply.ok) << reply.json;
    return json::from_json<error::IpcError>(reply.json).value_or(error::IpcError{});
  }

  fs::path root = test_support::make_temp_dir("trigger-command") / "bots";
  test_support::TestApp app;
  // Declared after `app`, because members are built in declaration order and the dispatcher takes
  // the app's handle.
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

constexpr std::string_view kRule =
    R"({"name":"Deploys","sourceId":"s1","events":["webhook.received"],"ignoreDrafts":false,"instructions":"Report."})";

TEST_F(TriggerCommand, SavesEnablesAndListsFromTheMainWindowOnly) {
  auto saved = call(R"({"botId":"ana","request":{"action":"save","config":)" + std::string(kRule) + "}}");
  ASSERT_TRUE(saved.ok) << saved.json;
  auto view = json::from_json<BotTriggerView>(saved.json);
  ASSERT_TRUE(view) << saved.json;
  ASSERT_EQ(view->triggers.size(), 1u);
  EXPECT_EQ(saved.json.find("lastError"), std::string::npos);

  // The request is sent here as an array, action name first and then its values in order, where
  // the save above used an object with named fields.
  auto enabled = call(R"({"botId":"ana","request":["enable",")" + view->triggers[0].id + R"(",true]})");
  ASSERT_TRUE(enabled.ok) << enabled.json;
  EXPECT_TRUE(json::from_json<BotTriggerView>(enabled.json)->triggers[0].enabled);

  const auto browser = refused(R"({"botId":"ana","request":{"action":"list"}})", "browser");
  EXPECT_EQ(browser.kind, error::IpcErrorKind::ChangeRefused);
  EXPECT_EQ(browser.message, "Open the bot in Tarn to manage its triggers.");
}

TEST_F(TriggerCommand, RefusalsCarryTheirKindAndUnreadableRequestsRunNothing) {
  // No rule was saved in this test, so any id is unknown to the remove.
  const auto gone = refused(R"({"botId":"ana","request":{"action":"remove","id":"x"}})");
  EXPECT_EQ(gone.kind, error::IpcErrorKind::ChangeRefused);
  EXPECT_EQ(gone.message, bot_triggers::kNoLongerAvailable);

  const auto bad_bot = refused(R"({"botId":"../ana","request":{"action":"list"}})");
  EXPECT_EQ(bad_bot.kind, error::IpcErrorKind::InvalidBot);

  // Action names are matched by case: `List` is not `list`. This failure is a plain JSON string
  // from the argument reader, not an IpcError, so `refused` can't be used for it.
  const auto unreadable = call(R"({"botId":"ana","request":{"action":"List"}})");
  ASSERT_FALSE(unreadable.ok);
  EXPECT_TRUE(json::from_json<std::string>(unreadable.json)
                  .value_or("")
                  .starts_with("invalid args `request` for command `bots_triggers`: unknown variant `List`"))
      << unreadable.json;
  // Covers the earlier refusals as well: none of the calls in this test may leave an owner file in
  // the bot's folder.
  EXPECT_FALSE(fs::exists(root / "ana" / ".connections-owner"));
}

}  // namespace
}  // namespace tarn::bots
