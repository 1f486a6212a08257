#pragma once
// The bot commands as the UI reaches them: the program's dispatcher over a
// bots root in a temp folder, and a Team and the projects on a real app.db,
// with the in-memory terminal host. Bots exist for the Team while their folder holds bot.json.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/command_list.hpp"
#include "base/events.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bots_root.hpp"
#include "core/json.hpp"
#include "ipc/dispatcher.hpp"
#include "orchestration/fake_host_for_tests.hpp"
#include "orchestration/service.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"
#include "workspace/workspace_service.hpp"

namespace tarn::bots::testing_support {

namespace json = tarn_core::json;

class BotCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = persistence::open_app_database(test_support::make_temp_dir("bots-db") / "app.db");
    ASSERT_TRUE(db) << persistence::fmt_database_error(db.error());
    database = *db;
    team = std::make_shared<team::TeamService>(
        database, [root = root->path](const std::string& id) { return existing_bot_dir(root, id).has_value(); });
    host = std::make_shared<orchestration::testing_support::FakeHost>();
    events::install_event_set(app.state, events::build_event_set(events::kEventNames));
    app.state.manage(root);
    app.state.manage(team);
    app.state.manage(std::make_shared<orchestration::OrchestrationService>(team, host));
    app.state.manage(std::make_shared<workspace::WorkspaceService>(database));
  }

  /// The reply of one call from the main window.
  ipc::InvokeReply call(const std::string& command, const std::string& args = "{}") {
    return terminal::testing_support::call(dispatcher, command, args);
  }
  /// The answer of a call that must succeed, read as T.
  template <typename T>
  T ok(const std::string& command, const std::string& args) {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.json;
    auto value = json::from_json<T>(reply.json);
    EXPECT_TRUE(value) << command << ": " << reply.json;
    return value ? *value : T{};
  }
  /// The IpcError of a call that must fail.
  error::IpcError refused(const std::string& command, const std::string& args) {
    auto reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command << ": " << reply.json;
    auto failure = json::from_json<error::IpcError>(reply.json);
    EXPECT_TRUE(failure) << command << ": " << reply.json;
    return failure ? *failure : error::IpcError{};
  }
  std::size_t events_named(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& event : app.events.events()) n += event.name == name ? 1 : 0;
    return n;
  }
  /// A bot made through bots_create; answers its id.
  std::string create(const std::string& name) {
    return ok<BotSummary>("bots_create", R"({"bot":{"name":)" + json::to_json(name) +
                                             R"(,"color":"sky","provider":"claude","instructions":"Help."}})")
        .id;
  }

  test_support::TestApp app;
  std::shared_ptr<BotsRoot> root =
      std::make_shared<BotsRoot>(BotsRoot{test_support::make_temp_dir("bots-home") / "bots"});
  std::shared_ptr<persistence::AppDatabase> database;
  std::shared_ptr<team::TeamService> team;
  std::shared_ptr<orchestration::testing_support::FakeHost> host;
  ipc::Dispatcher dispatcher{app.handle, command_list()};
};

}  // namespace tarn::bots::testing_support
