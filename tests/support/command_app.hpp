#pragma once
// Test helper: the desktop's commands as the UI reaches them, through the
// dispatcher, over a fresh settings file, app.db and workspace holding one
// real repository added with "add_repo".

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app/command_list.hpp"
#include "base/events.hpp"
#include "config/config_store.hpp"
#include "core/json.hpp"
#include "core/test_repos.hpp"
#include "ipc/dispatcher.hpp"
#include "persistence/app_database.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "workspace/workspace_setup.hpp"
#include "support/dispatch_call.hpp"

namespace test_support {

struct CommandApp {
  std::filesystem::path root;
  TestApp app;
  tarn::ipc::Dispatcher dispatcher{app.handle, tarn::command_list()};
  std::filesystem::path repo;
  std::string repo_id;

  /// `prepare` runs on the new repository (at root/app) before it is added.
  explicit CommandApp(const std::string& prefix, const std::function<void(CommandApp&)>& prepare = {})
      : root(make_temp_dir(prefix)) {
    namespace json = tarn_core::json;
    write_file(root / "config.json", "{}");
    app.state.manage(std::make_shared<tarn::config::ConfigStore>(root / "config.json", root));
    auto db = tarn::persistence::open_app_database(root / "app.db");
    EXPECT_TRUE(db.has_value());
    if (db) app.state.manage(*db);
    EXPECT_TRUE(tarn::workspace::setup_workspace_service(app.state).has_value());
    tarn::events::install_event_set(app.state, tarn::events::build_event_set(tarn::events::kEventNames));
    test_repos::make_repo(root / "app");
    repo = std::filesystem::canonical(root / "app");
    if (prepare) prepare(*this);
    auto added = call("add_repo", json::write(json::Object{{"path", repo.string()}}));
    EXPECT_TRUE(added.ok) << added.json;
    auto parsed = json::parse(added.json);
    if (parsed && parsed->as_object()) {
      if (const auto* id = parsed->as_object()->find("id"); id && id->as_string()) repo_id = *id->as_string();
    }
  }

  /// The command's reply; one that does not come within a minute fails the test.
  tarn::ipc::InvokeReply call(const std::string& command, const std::string& args) {
    return test_support::dispatch_call(dispatcher, command, args);
  }

  /// `command` on `worktree`; `extra` is the rest of the argument object after the worktree path.
  tarn::ipc::InvokeReply on(const std::filesystem::path& worktree, const std::string& command,
                            const std::string& extra = "") {
    return call(command, R"({"worktreePath":")" + worktree.string() + "\"" + (extra.empty() ? "" : "," + extra) + "}");
  }
  tarn::ipc::InvokeReply on_repo(const std::string& command, const std::string& extra = "") {
    return on(repo, command, extra);
  }
};

}  // namespace test_support
