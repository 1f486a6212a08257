// The terminal daemon, a real tarn-ide process, killed with SIGKILL while its
// sessions run.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs `call` on its own thread; fails the test when it does not return in 10 s.
template <typename F>
auto within_ten_seconds(F call, const char* what) {
  // The explicit policy matters: a deferred call would run only inside get(), and wait_for could
  // not time it.
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << what << " hung after the daemon died";
    // Returning would not work either: a future from std::async blocks in its destructor until the
    // call ends.
    std::abort();  // the call still holds the manager: nothing after this is sound
  }
  return done.get();
}

// SIGPIPE is ignored first, since a write to the killed daemon's socket could otherwise end the
// test process.
TEST(DaemonKill, SessionsOfAKilledDaemonEndReportedAndRecordedAndTheDesktopGoesOn) {
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path worktree = test_support::make_temp_dir("worktree");
  const fs::path folder = test_support::make_temp_dir("daemon");
  auto db = open_test_database(test_support::make_temp_dir("db") / "app.db");
  ASSERT_TRUE(db);
  test_support::TestApp app;
  auto channels = std::make_shared<OutputChannels>();
  events::install_event_set(app.state, events::build_event_set(events::kEventNames));
  auto host = std::make_shared<daemon_host::DaemonHost>();
  host->folder = folder;
  // Without a program path no daemon could be started, neither for the first session nor after the
  // kill.
  host->program = test_support::binary_dir() / "apps/tarn-ide/tarn-ide";
  host->enabled = [] { return true; };
  auto manager = std::make_shared<TerminalManager>(ManagerOptions{
      .daemon = host,
      .configured_shell = [] { return std::optional<std::string>("/bin/sh"); },
      .sink = std::make_shared<AppEventSink>(app.handle, channels),
      .app_db = db,
      .version = "test"});
  testing_support::link_test_team(app, *manager);

  std::vector<std::string> ids;
  for (int n = 0; n < 2; ++n) {
    auto info = manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    ids.push_back(info->id);
    // Output keeps flowing when the daemon dies.
    ASSERT_TRUE(manager->write_input(info->id, "while :; do echo tick; sleep 0.05; done\n"));
  }
  // The premise of the test: a session the daemon does not hold would not end with it.
  ASSERT_EQ(manager->count_daemon_sessions(), 2u);
  const std::vector<pid_t> daemon = daemons_serving(folder);
  // Exactly one, so killing daemon[0] takes both sessions down at once.
  ASSERT_EQ(daemon.size(), 1u) << "one daemon process serves the sessions";

  ASSERT_EQ(::kill(daemon[0], SIGKILL), 0);

  // With nobody serving the folder, a session's pump tries 5 times to attach again, with 4 pauses
  // of 100 ms between the tries, then marks the session exited without a code. The 10 s leave
  // ample room for that.
  EXPECT_TRUE(app.events.wait_for("terminal-exit", 2, 10s)) << "each session's end is reported";
  // Collects ids rather than counting events: two exits reported for the same session would
  // satisfy the wait above but leave this set one short.
  std::set<std::string> ended;
  for (const auto& event : app.events.events()) {
    if (event.name != "terminal-exit") continue;
    for (const auto& id : ids) {
      if (event.payload_json.find(id) != std::string::npos) ended.insert(id);
    }
  }
  EXPECT_EQ(ended, std::set<std::string>(ids.begin(), ids.end()));
  for (const auto& id : ids) {
    // Read once, without a retry, so the end must already be stored when both exit events have
    // been seen.
    auto row = persistence::load_terminal_session(*db, id);
    ASSERT_TRUE(row && *row) << "the row of " << id << " is kept";
    EXPECT_TRUE((*row)->ended_at) << id;
    EXPECT_EQ(fs::path((*row)->worktree_path), worktree);
  }

  // The desktop answers at once and can start a terminal again (a new daemon).
  const auto listed = within_ten_seconds([&] { return manager->list_sessions(); }, "listing");
  // An empty list passes too; what must not happen is a dead session still shown as running.
  for (const auto& info : listed) EXPECT_FALSE(info.running) << info.id;
  // Input for an ended session has to come back as an error instead of waiting for an answer.
  EXPECT_FALSE(within_ten_seconds([&] { return manager->write_input(ids[0], "x"); }, "writing"));
  auto again = within_ten_seconds(
      [&] { return manager->create_terminal(worktree.string(), std::nullopt, 80, 24, MemberBinding::automatic()); },
      "starting a terminal");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(eventually([&] { return manager->write_input(again->id, "echo fresh\n").has_value(); }));

  manager->set_keep_sessions(false);
  manager->drain_at_exit();
  // The daemon is a process of its own and can outlive the test, so whatever still serves this
  // folder is killed.
  for (pid_t left : daemons_serving(folder)) ::kill(left, SIGKILL);
}

}  // namespace
}  // namespace tarn::terminal
