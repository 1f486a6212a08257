/*
 * Checks both ends of a one-task worker's life against a real app set-up and database: start-up
 * clears up after a run that never reached its exit steps, and the exit steps close a worker that
 * is still live. Each test pairs a recorded worker with a second, unrecorded session, so it also
 * shows that the clean-up touches nothing else. OneTaskHome must be built before the TestApp,
 * because app_setup finds its folders through the environment set there.
 */
#include <gtest/gtest.h>

#include "app/app_setup.hpp"
#include "app/exit_steps.hpp"
#include "base/package_details.hpp"
#include "bots/store/execution_policy.hpp"
#include "persistence/app_database.hpp"
#include "support/recording_sinks.hpp"
#include "support/temp_env.hpp"
#include "terminal/session_records.hpp"
#include "terminal/terminal_manager.hpp"
#include "terminal/terminal_setup.hpp"

namespace tarn {
namespace {

// A home with in-process terminals (the test binary is no daemon) and its app database.
struct OneTaskHome {
  // Members are built in this order: the folders must exist before the two ScopedEnv members below
  // take their paths.
  std::filesystem::path data = test_support::make_temp_dir("data");
  std::filesystem::path home = test_support::make_temp_dir("home");
  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  test_support::ScopedEnv data_home{"XDG_DATA_HOME", data.c_str()};
  test_support::ScopedEnv tarn_home{"TARN_HOME", home.c_str()};
  OneTaskHome() { test_support::write_file(home / "config.json", R"({"terminal":{"ptyDaemon":false}})"); }

  std::filesystem::path bots() const { return home / "bots"; }
  std::filesystem::path database() const { return persistence::app_database_path(data / kApplicationId); }
  // Opens the database afresh on each call, so it reads what has been stored, not what the app
  // holds in memory. A failed open, a failed load and a missing row all give nullopt.
  std::optional<persistence::SavedTerminalSession> row(const std::string& id) const {
    auto db = persistence::open_app_database(database());
    if (!db) return std::nullopt;
    auto row = persistence::load_terminal_session(**db, id);
    return row ? *row : std::nullopt;
  }
};

TEST(OneTaskWorkersSetup, AStartEndsTheRowsOfRecordedWorkersAndClearsThemWhileOthersStayRestorable) {
  OneTaskHome home;
  const std::string worker = terminal::new_session_id(), agent = terminal::new_session_id();
  {
    // A run that ended without its exit steps left both rows open.
    auto db = persistence::quarantine_corrupt_database(home.database());
    // The inner block closes this connection before app_setup opens the same database.
    ASSERT_TRUE(db);
    for (const auto& id : {worker, agent}) {
      persistence::SavedTerminalSession row{id, home.worktree.string(), "claude", "claude", "/bin/sh", "conv-" + id, 1};
      ASSERT_TRUE(terminal::session_records::insert_record(**db, row));
    }
  }
  // Only the worker is recorded. The two rows are otherwise built alike, so the record alone
  // explains their different fates.
  ASSERT_TRUE(bots::record_one_task_worker(home.bots(), worker, true));

  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  // A registry that cannot be read becomes {"unread"}, which differs from the empty set, so a read
  // error fails here instead of passing as cleared.
  EXPECT_EQ(bots::load_one_task_registry(home.bots()).value_or(std::set<std::string>{"unread"}),
            std::set<std::string>{});
  const auto ended = home.row(worker);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->ended_at) << "the worker's row ended";
  EXPECT_FALSE(ended->open_at_quit) << "and is not offered for restore";
  auto manager = app.state.try_get<terminal::TerminalManager>();
  EXPECT_FALSE(manager->session_info(worker));
  auto offered = manager->session_info(agent);
  ASSERT_TRUE(offered) << offered.error().message();
  EXPECT_TRUE(offered->restorable) << "an agent nobody recorded is offered for restore";
  // This test does not run the exit steps, so it ends the sessions itself.
  terminal::shutdown_terminal_sessions(app.handle);
}

TEST(OneTaskWorkersSetup, TheExitStepsCloseALiveWorkerAndClearItsRecord) {
  OneTaskHome home;
  test_support::TestApp app;
  ASSERT_TRUE(app_setup(app.handle, events::build_event_set(events::kEventNames)));
  auto manager = app.state.try_get<terminal::TerminalManager>();
  const std::string worker = terminal::new_session_id();
  // Recorded under the id the session is then created with, so that the exit steps can match the
  // two. The shell below gets its id from the manager and is not recorded.
  ASSERT_TRUE(bots::record_one_task_worker(home.bots(), worker, true));
  auto started = manager->create_session(worker, home.worktree.string(), std::nullopt, 80, 24,
                                         terminal::MemberBinding::automatic());
  ASSERT_TRUE(started) << started.error().message();
  auto shell = manager->create_terminal(home.worktree.string(), std::nullopt, 80, 24,
                                        terminal::MemberBinding::automatic());
  ASSERT_TRUE(shell) << shell.error().message();

  app_exit_steps(app.handle);
  EXPECT_EQ(bots::load_one_task_registry(home.bots()).value_or(std::set<std::string>{"unread"}),
            std::set<std::string>{});
  const auto closed = home.row(worker);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->ended_at);
  EXPECT_FALSE(closed->open_at_quit) << "a worker is not kept for the next start";
  const auto other = home.row(shell->id);
  ASSERT_TRUE(other);
  // The worker is finished in an earlier exit step than the general terminal shutdown, which is
  // where the keep choice applies to this shell.
  EXPECT_TRUE(other->open_at_quit) << "any other terminal is left to the quit as before";
}

}  // namespace
}  // namespace tarn
