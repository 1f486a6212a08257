/*
 * Runs the start-up against throwaway folders and checks what it leaves behind: shared services,
 * database rows, files and log lines. Each test first points TARN_HOME at a temporary folder and
 * writes a config there that turns the terminal daemon off, since app_setup must find both in
 * place. It then looks at services in the app's state or sends a command through the dispatcher.
 * Tests that stay in this process close with shutdown_terminal_sessions while the TestApp still
 * stands; the two log tests work in a child process and judge it by exit code and stderr.
 */
#include "app/app_setup.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/command_list.hpp"
#include "base/package_details.hpp"
#include "base/program_path.hpp"
#include "core/process.hpp"
#include "ipc/dispatcher.hpp"
#include "persistence/app_database.hpp"
#include "remote/remote_state.hpp"
#include "support/child_log.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "team/team_service.hpp"
#include "terminal/terminal_manager.hpp"
#include "terminal/terminal_setup.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn {
namespace {
using namespace std::chrono_literals;

// Sends one command through a dispatcher of its own and blocks until the resolver has been called,
// so a test can treat an asynchronous command as a plain call. `args` is JSON text, an empty
// object by default.
ipc::InvokeReply call_command(test_support::TestApp& app, std::string command, std::string args = "{}") {
  auto promise = std::make_shared<std::promise<ipc::InvokeReply>>();
  auto future = promise->get_future();
  // The promise sits behind a shared pointer because std::promise cannot be copied, while the
  // resolver may be, and each copy must reach the same future. It takes one reply: a second
  // set_value would throw.
  ipc::Resolver resolver = [promise](ipc::InvokeReply reply) { promise->set_value(std::move(reply)); };
  ipc::Dispatcher dispatcher(app.handle, command_list());
  EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{std::move(command), std::move(args), "main"}, resolver));
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

// The proof is a held lock: another thread can finish creating the terminal meanwhile only if the
// manager does not need the shared connection.
TEST(AppSetup, TerminalsKeepTheirOwnDatabaseConnection) {
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  // In-process terminals: the test binary is no daemon to start.
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto shared = app.state.try_get<persistence::AppDatabase>();
  auto manager = app.state.try_get<terminal::TerminalManager>();
  ASSERT_TRUE(shared && manager);

  // A long operation on the workspace's connection must not stall a new terminal.
  const auto worktree = test_support::make_temp_dir("worktree").string();
  // Declared outside the block because the destructor of a future from std::async waits for its
  // task. If the assertion inside returns early, `busy` is released first and the task can finish;
  // declared after `busy`, the future would wait for a task that may itself be waiting for the
  // lock.
  std::future<std::expected<terminal::TerminalInfo, terminal::TerminalError>> created;
  {
    auto busy = shared->lock();
    // The async policy forces a thread. A deferred task would make wait_for return `deferred` and
    // would run only at get(), after the lock has gone.
    created = std::async(std::launch::async, [&] {
      return manager->create_terminal(worktree, std::nullopt, 80, 24, terminal::MemberBinding::automatic());
    });
    ASSERT_EQ(created.wait_for(10s), std::future_status::ready) << "the terminal waited for the workspace's connection";
  }
  auto info = created.get();
  ASSERT_TRUE(info) << info.error().message();
  // Reads through the workspace's connection what the manager recorded. value() throws if the read
  // itself fails, so a false here means that no session was found.
  EXPECT_TRUE(persistence::load_terminal_session(*shared, info->id).value()) << "recorded in the same file";
  terminal::shutdown_terminal_sessions(app.handle);
}

TEST(AppSetup, ADamagedAppDatabaseStartsFreshAndTellsTheWindow) {
  const auto data = test_support::make_temp_dir("data");
  test_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  const auto path = persistence::app_database_path(data / kApplicationId);
  {
    auto db = persistence::quarantine_corrupt_database(path);
    ASSERT_TRUE(db);
    // The checkpoint moves what is still in the write-ahead log into the main file and empties the
    // log. Otherwise the log could hold good copies of the pages cut off below and hide the
    // damage.
    ASSERT_TRUE((*db)->lock()->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
  }
  std::filesystem::resize_file(path, 1500);  // cut inside its second page

  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto reply = call_command(app, "startup_notices");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_NE(reply.json.find(R"({"title":"The app database was damaged","detail":")"), std::string::npos) << reply.json;
  EXPECT_NE(reply.json.find(path.string() + ".corrupt-"), std::string::npos) << reply.json;
  terminal::shutdown_terminal_sessions(app.handle);
}

TEST(AppSetup, TeamMembersOfBotsThatNoLongerExistGoAtStart) {
  const auto data = test_support::make_temp_dir("data");
  test_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  {
    // The rows must be in the file before app_setup reads it, so the test opens the database
    // itself, at the path under the same XDG_DATA_HOME, and lets go of it at the end of the block.
    auto db = persistence::quarantine_corrupt_database(persistence::app_database_path(data / kApplicationId));
    ASSERT_TRUE(db);
    // A bot that was deleted while the program was away, its worker, and an agent of nobody's.
    ASSERT_TRUE((*db)->lock()->execute_batch(
        "INSERT INTO team_members (id, worktree, kind, role, bot_id, orchestrator) VALUES "
        "('bot', '/w', 'bot', 'Gone', 'gone-bot', 1);"
        "INSERT INTO team_members (id, worktree, kind, role, parent_id, task_state) VALUES "
        "('worker', '/w', 'agent', 'Worker', 'bot', 'pending'), ('own', '/w', 'agent', 'Own', NULL, NULL);"));
  }
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto members = app.state.try_get<team::TeamService>()->snapshot();
  ASSERT_TRUE(members);
  // Three rows went in. `bot` names a bot that does not exist and `worker` hangs from it by
  // parent_id, so both go; `own` has neither bot nor parent and stays, which leaves one.
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ(members->front().id, "own");
  terminal::shutdown_terminal_sessions(app.handle);
}

// What a view that was killed left standing in a project, while Tarn was
// away, goes when Tarn starts again.
TEST(AppSetup, WhatAKilledViewLeftStandingGoesAtStart) {
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  const auto project = test_support::make_temp_dir("project");
  // The holder, Tarn's sealed mode, killed by what it runs.
  auto killed = tarn_core::process::run(
      {.program = (test_support::binary_dir() / "apps/tarn-ide/tarn-ide").string(),
       .args = {"--sealed", "--stand-ins", (home / "stand-ins").string(), "1", "folder", (project / ".claude").string(),
                "/bin/sh", "-c", "kill -KILL $PPID"}});
  // SIGKILL cannot be caught, so the holder has no chance to tidy up. The assertion asks only
  // whether the run gave a result, not for a clean exit, which a killed program cannot have.
  ASSERT_TRUE(killed);
  // Without this check the test would also pass if the holder had never made the folder.
  ASSERT_TRUE(std::filesystem::is_directory(project / ".claude")) << "left standing";
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  EXPECT_FALSE(std::filesystem::exists(project / ".claude"));
  terminal::shutdown_terminal_sessions(app.handle);
}

TEST(AppSetup, TheBrowserIsThereAndLooksForItsEngineUnderTheHomeFolder) {
  const auto data = test_support::make_temp_dir("data");
  test_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto reply = call_command(app, "browser_open", R"({"url":null})");
  EXPECT_FALSE(reply.ok);
  // Compared whole, so the path in the text must follow TARN_HOME: with a home of /tmp/h it reads
  // /tmp/h/engine/current/tarn-browser-host.
  EXPECT_EQ(reply.json, R"({"kind":"browserEngineMissing","message":"the browser engine is not installed (expected )" +
                            (home / "engine/current/tarn-browser-host").string() +
                            R"(); install it in Tarn's settings, under Browser"})");
  // The window hears the failure too.
  EXPECT_TRUE(app.events.wait_for("browser-state-changed", 1, 10s));
  terminal::shutdown_terminal_sessions(app.handle);
}

TEST(AppSetup, SshHostsLiveInTheSharedDatabaseWithTheirLegacyFileImported) {
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  test_support::write_file(home / "remote" / "hosts.json",
                           R"({"version":1,"hosts":[{"id":"6f1c2d3e-0000-4000-8000-000000000001","label":"Old",)"
                           R"("alias":"old-host"}]})");
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto remote_state = app.state.try_get<remote::RemoteState>();
  ASSERT_TRUE(remote_state);
  EXPECT_TRUE(remote_state->agent_tools()) << "the hub's tool route is registered";
  EXPECT_EQ(remote_state->connections.resource_folder, current_executable()->parent_path());

  auto reply = call_command(app, "remote_hosts");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"([{"id":"6f1c2d3e-0000-4000-8000-000000000001","label":"Old","alias":"old-host",)"
                        R"("serverDirectory":null,"status":"offline","connectionDetail":null}])");
  EXPECT_TRUE(std::filesystem::exists(home / "remote" / "hosts.json.migrated"));
  // Addresses are compared, not contents: a second connection to the same file would fail here.
  EXPECT_EQ(&remote_state->registry.database(), app.state.try_get<persistence::AppDatabase>().get())
      << "on the workspace's connection";
  terminal::shutdown_terminal_sessions(app.handle);
}

TEST(AppSetup, UnderAnAppImageATerminalsShellGetsNoneOfTheImagesEnvironment) {
  const auto home = test_support::make_temp_dir("home");
  test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
  test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
  terminal::testing_support::AppImageEnvironment image;
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto manager = app.state.try_get<terminal::TerminalManager>();
  ASSERT_TRUE(manager);
  const std::string worktree = test_support::make_temp_dir("worktree").string();
  terminal::testing_support::expect_no_image_lines(terminal::testing_support::image_lines_in_shell(*manager, worktree),
                                                   "a terminal of the desktop");
  terminal::shutdown_terminal_sessions(app.handle);
  // The edit of child environments belongs to the process, not to the TestApp, so it is emptied
  // here; left in place, it would act on the children of later tests.
  tarn_core::process::set_child_env_edit({});
}

// Run in a fresh copy of this test process, whose log is still free to open.
TEST(AppSetup, ACodexTerminalsFolderThatCannotBeMadeIsLoggedAndTheRestStarts) {
  const auto start = [] {
    const auto home = test_support::make_temp_dir("home");
    test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
    test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})");
    // A plain file under the name the folder needs makes that one step fail, with the `Not a
    // directory` matched below.
    test_support::write_file(home / "codex-terminals", "a file in the way");
    test_support::TestApp app;
    // Separate exit codes tell a failed start (1) from a missing terminal manager (2). _Exit ends
    // the child at once, without running destructors, and either code fails the EXPECT_EXIT below,
    // which wants 0.
    if (!app_setup(app.handle, events::build_event_set(events::kEventNames))) std::_Exit(1);
    if (!app.state.try_get<terminal::TerminalManager>()) std::_Exit(2);
    test_support::hand_log_to_parent(home, "could not enable the Codex title connection");
  };
  // This style starts the test binary again and runs the test there up to the death statement. All
  // set-up therefore sits in the lambda, which only the child calls.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start(), testing::ExitedWithCode(0),
              "WARN  tarn_ide_lib: could not enable the Codex title connection: [^\n]*codex-terminals: Not a directory\n");
}

TEST(AppSetup, AWorkerNoticeThatFailsIsLoggedUnderTheTerminalEvents) {
  const auto start = [] {
    const auto data = test_support::make_temp_dir("data");
    test_support::ScopedEnv data_home("XDG_DATA_HOME", data.c_str());
    const auto home = test_support::make_temp_dir("home");
    test_support::ScopedEnv tarn_home("TARN_HOME", home.c_str());
    test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false},"orchestration":{"enabled":true}})");
    test_support::TestApp app;
    if (!app_setup(app.handle, events::build_event_set(events::kEventNames))) std::_Exit(1);
    auto manager = app.state.try_get<terminal::TerminalManager>();
    const std::string worktree = test_support::make_temp_dir("worktree").string();
    auto info = manager->create_terminal(worktree, std::nullopt, 80, 24, terminal::MemberBinding::automatic());
    if (!info) std::_Exit(2);
    // The Team can no longer be read when the terminal's program ends.
    auto db = persistence::open_app_database(persistence::app_database_path(data / kApplicationId));
    // Renamed through another connection while the services run, so their next query for
    // team_members finds no such table. It comes after the terminal is made, so that the
    // terminal's end is what meets the missing table.
    if (!db || !(*db)->lock()->execute_batch("ALTER TABLE team_members RENAME TO team_members_away")) std::_Exit(3);
    // The carriage return is what Enter sends in a terminal. The shell then exits, and that end
    // sets off the notice that must fail.
    if (!manager->write_input(info->id, "exit\r")) std::_Exit(4);
    test_support::hand_log_to_parent(home, "could not notice the worker");
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start(), testing::ExitedWithCode(0),
              "ERROR tarn_ide_lib::terminal::terminal_events: could not notice the worker ");
}

}  // namespace
}  // namespace tarn
