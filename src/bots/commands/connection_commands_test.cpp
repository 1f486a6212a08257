// `bots_connections` as the UI reaches it through the program's dispatcher:
// the window rule, owner keys made only by create, the receiver started for
// the actions that need it, change events, receipts in the views, and the
// catalogue's grant-change hook.

#include "bots/commands/connection_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_list.hpp"
#include "bots/accounts/catalog_service.hpp"
#include "bots/accounts/owner_key.hpp"
#include "bots/commands/catalog_commands.hpp"
#include "bots/connections/connections_test_support.hpp"
#include "bots/connections/webhook_runtime.hpp"
#include "bots/model/connection_records.hpp"
#include "base/events.hpp"
#include "bots/store/bots_root.hpp"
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
using bot_connections::ConnectionUpdate;

// The trigger runtime as far as the command uses it; the receiver is the test's own.
class FakeRuntime final : public bot_connections::WebhookRuntime {
 public:
  // Takes the port of the test's own receiver, so that URLs built from it lead to a real listener.
  explicit FakeRuntime(std::uint16_t port) : port_(port) {}
  bot_connections::ReceiverState receiver_port() override {
    std::lock_guard hold(lock_);
    // Port 0 goes with "not running", so the real port shows up only after ensure_receiver_running
    // was called.
    return {.running = started_, .port = started_ ? port_ : std::uint16_t(0)};
  }
  std::expected<std::uint16_t, error::IpcError> ensure_receiver_running() override {
    std::lock_guard hold(lock_);
    started_ = true;
    return port_;
  }
  std::expected<std::vector<bot_connections::ConnectionDelivery>, std::string> recent_receipts(
      std::string_view) override {
    // The same single receipt for any source, so each view that asks for receipts shows exactly
    // one.
    return std::vector<bot_connections::ConnectionDelivery>{
        {.id = 5, .at = 1700000000, .kind = bot_connections::DeliveryKind::Test, .runId = std::nullopt}};
  }

 private:
  // Guards `started_`, which one call sets and another reads.
  std::mutex lock_;
  std::uint16_t port_;
  bool started_ = false;
};

class ConnectionsCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event set goes in before the parts that send events.
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    app.state.manage(std::make_shared<BotsRoot>(BotsRoot{home / "bots"}));
    // Must come before the connections set-up, which looks up the catalogue's state and service
    // once and skips its hooks when they are missing. This call takes the bots folder and the next
    // one the home folder, so the connections file lies beside the bots folder.
    setup_bot_catalog(app.handle, home / "bots");
    setup_bot_connections(app.handle, home);
  }

  ipc::InvokeReply call(const std::string& request, const std::string& window = "main") {
    // The UI sends `botId` where the command entry lists `bot_id`. The request is pasted in as raw
    // JSON, so callers can also send a malformed one.
    return test_support::dispatch_call_from(dispatcher, window, "bots_connections", R"({"botId":"ana","request":)" + request + "}");
  }
  ConnectionUpdate ok(const std::string& request) {
    auto reply = call(request);
    EXPECT_TRUE(reply.ok) << reply.json;
    // A reply that cannot be read becomes an empty update, so the test fails at its own checks and
    // does not stop here.
    return json::from_json<ConnectionUpdate>(reply.json).value_or(ConnectionUpdate{});
  }
  error::IpcError refused(const std::string& request, const std::string& window = "main") {
    auto reply = call(request, window);
    EXPECT_FALSE(reply.ok) << reply.json;
    return json::from_json<error::IpcError>(reply.json).value_or(error::IpcError{});
  }
  // Counts the change events so far without waiting, so call it when those expected have already
  // arrived.
  std::size_t changes() {
    std::size_t seen = 0;
    for (const auto& event : app.events.events()) seen += event.name == "bot-connections-changed" ? 1 : 0;
    return seen;
  }

  fs::path home = test_support::make_temp_dir("connections-command");
  test_support::TestApp app;
  // Built from `app.handle` and the program's full command list, so `app` has to be declared above
  // it.
  ipc::Dispatcher dispatcher{app.handle, command_list()};
  test_support::SigningReceiver receiver;
};

constexpr const char* kCreate = R"({"action":"create","kind":"generic","repo":"","repositoryId":"","publicOrigin":""})";

TEST_F(ConnectionsCommand, WithoutARunnerOnlyListingWorksAndNothingIsMadeForARefusal) {
  // The bot does not exist yet and the answer is still the window refusal, so the window is
  // checked before the bot is looked up.
  auto other_window = refused(R"({"action":"list"})", "browser");
  EXPECT_EQ(other_window.kind, error::IpcErrorKind::ChangeRefused);
  EXPECT_EQ(other_window.message, "Open the bot in Tarn to manage its connections.");
  EXPECT_EQ(refused(R"({"action":"list"})").message, "there is no bot with that id");

  // A folder with a bot.json, even an empty object, is enough to count as a bot here. No owner key
  // is written, so the checks below can tell which action makes one.
  fs::create_directories(home / "bots" / "ana");
  test_support::write_file(home / "bots" / "ana" / "bot.json", "{}");
  auto listed = call(R"({"action":"list"})");
  ASSERT_TRUE(listed.ok) << listed.json;
  EXPECT_EQ(listed.json, R"({"connections":[],"signingSecret":null})");
  EXPECT_FALSE(fs::exists(home / "bots" / "ana" / bot_catalog::kOwnerMarker)) << "listing never makes a key";

  // No WebhookRuntime is registered in this test, which is what create is refused for.
  EXPECT_EQ(refused(kCreate).message, bot_connections::kNoDesktopRunner);
  EXPECT_TRUE(fs::exists(home / "bots" / "ana" / bot_catalog::kOwnerMarker)) << "create makes the key first";
  // The refusal falls after the owner key is made and before a connection is saved, so there is
  // neither a file nor a change event.
  EXPECT_FALSE(fs::exists(home / bot_connections::kConnectionsFileName));
  EXPECT_EQ(changes(), 0u);
  // Fails while the request is read, before anyone looks for a connection "x", so the text names
  // the absent field.
  auto bad = call(R"({"action":"setEnabled","id":"x"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json.find("missing field `enabled`"), std::string::npos) << bad.json;
}

TEST_F(ConnectionsCommand, CreateTestEnableThroughTheStartedReceiverWithEventsAndReceipts) {
  // Registered after the set-up has run and still found, because the command looks the runtime up
  // on each call.
  app.state.manage<bot_connections::WebhookRuntime>(std::make_shared<FakeRuntime>(receiver.port()));
  test_support::CatalogueOnDisk bots{home / "bots"};
  bots.make_bot("ana");

  auto made = ok(kCreate);
  ASSERT_EQ(made.connections.size(), 1u);
  ASSERT_TRUE(made.signingSecret);
  const std::string id = made.connections[0].id;
  // The port comes from the fake runtime, which reports it once started, so this also shows that
  // create started the receiver.
  EXPECT_EQ(made.connections[0].localUrl, bot_connections::local_hook_url(receiver.port(), id));
  EXPECT_EQ(made.connections[0].recent.size(), 1u) << "local views carry the receipts of their source";
  // The receiver must know the secret before the test delivery arrives, or it could not check the
  // signature. The secret has to be kept from this answer, as later ones do not carry it.
  receiver.expect(id, *made.signingSecret);
  // Waits for the event, since it may arrive after the command has answered.
  ASSERT_TRUE(app.events.wait_for("bot-connections-changed", 1, std::chrono::seconds(10)));
  EXPECT_EQ(app.events.events().back().payload_json, R"({"bot":"ana"})");

  auto tested = ok(R"({"action":"test","id":")" + id + R"("})");
  ASSERT_EQ(tested.connections.size(), 1u);
  EXPECT_TRUE(tested.connections[0].tested);
  ASSERT_EQ(receiver.deliveries().size(), 1u);
  EXPECT_TRUE(receiver.deliveries()[0].signature_good);
  auto enabled = ok(R"({"action":"setEnabled","id":")" + id + R"(","enabled":true})");
  EXPECT_TRUE(enabled.connections[0].enabled);
  // Enabling makes no new secret, so the answer has none.
  EXPECT_FALSE(enabled.signingSecret);
  // Three events by now: one each for create, test and setEnabled.
  ASSERT_TRUE(app.events.wait_for("bot-connections-changed", 3, std::chrono::seconds(10)));

  ok(R"({"action":"list"})");
  ok(R"({"action":"refresh","id":")" + id + R"("})");
  EXPECT_EQ(changes(), 3u) << "listing and refreshing notify nobody";
  // Looks for the start of a filled list; an empty "recent" list in the file would pass.
  EXPECT_EQ(test_support::read_file(home / bot_connections::kConnectionsFileName).find("recent\":[{"),
            std::string::npos)
      << "receipts are shown, never stored";
}

TEST_F(ConnectionsCommand, AGrantChangeInTheCatalogueTellsTheBotsWhoseWebhooksRelyOnGrants) {
  test_support::CatalogueOnDisk bots{home / "bots"};
  const std::string owner = bots.make_bot("ana");
  // The same store that the set-up registered and that the hook points at weakly; another instance
  // would not be seen by the hook.
  auto store = app.state.try_get<bot_connections::ConnectionStore>();
  ASSERT_TRUE(store);
  bot_connections::Connection record{
      .bot = "ana", .incarnation = owner, .token = "t", .view = {.id = "c1", .url = "u", .localUrl = "u"}};
  // The grant is what makes this connection one that the hook reports; its values are samples and
  // no account stands behind them.
  record.github_grant = GitEventGrant{.account_id = "a", .selector = "7:9", .generation = "w", .repository = 9,
                                      .name = "o/r"};
  {
    // Saved under the file lock, in a block of its own so that the lock is released before the
    // hook is handed the store.
    std::lock_guard hold(store->file_lock());
    ASSERT_TRUE(bot_connections::save_connections_file(*store, {record}));
  }
  auto service = app.state.try_get<bot_catalog::CatalogService>();
  ASSERT_TRUE(service && service->grants_changed);
  // Called directly, so no real change of grants has to be staged; the check above makes sure that
  // the set-up filled the hook.
  service->grants_changed();
  ASSERT_TRUE(app.events.wait_for("bot-connections-changed", 1, std::chrono::seconds(10)));
  // The event names the bot whose connection holds the grant, not the grant or the account.
  EXPECT_EQ(app.events.events().back().payload_json, R"({"bot":"ana"})");
}

}  // namespace
}  // namespace tarn::bots
