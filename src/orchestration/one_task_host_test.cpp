/*
 * Runs the closing of one-task workers against real shells, a real daemon and, for SSH, a private
 * sshd. Each worker is a `sleep` with an argument of its own, so the process table can tell
 * whether the program really ended. The tests then compare that with the manager, the saved row,
 * the registry and the events sent to the window. A restart is played by one manager quitting with
 * its sessions kept and another starting over the same database and daemon or host. In the restart
 * tests the rejoin comes before finish_host_workers, with the listed ids left out of it.
 */
#include "orchestration/one_task_host.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "orchestration/host.hpp"
#include "team/team_service.hpp"
#include "terminal/one_task_workers.hpp"
#include "terminal/ssh_desk_test_support.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::orchestration::host {
namespace {

using namespace std::chrono_literals;
using namespace terminal::testing_support;
using pty_daemon::testing_support::LocalDaemon;

// The registry as a set the test can read back; forgetting drops an id.
class ListedWorkers final : public terminal::OneTaskWorkers {
 public:
  explicit ListedWorkers(std::set<std::string> ids) : ids_(std::move(ids)) {}
  std::expected<std::set<std::string>, std::string> load() const override {
    // A detached closing may call forget while the test polls load, so each access takes the lock.
    std::lock_guard lock(mutex_);
    return ids_;
  }
  // Not part of the interface: it lets a test add an id that became known only after the registry
  // was made.
  void note(const std::string& id) {
    std::lock_guard lock(mutex_);
    ids_.insert(id);
  }
  // The interface makes this const, which is why the set is mutable. Forgetting an id that is not
  // there succeeds as well.
  std::expected<void, std::string> forget(const std::string& id) const override {
    std::lock_guard lock(mutex_);
    ids_.erase(id);
    return {};
  }

 private:
  mutable std::mutex mutex_;
  mutable std::set<std::string> ids_;
};

// Bots whose one-task registry refuses every record, as a broken file does.
class RefusingRegistry final : public BotSeam {
 public:
  HostResult<void> check_project_access(const std::string&, const std::string&) override { return {}; }
  HostResult<std::optional<std::string>> resolve_target(const std::string&,
                                                        const std::optional<ProjectTarget>&) override {
    return std::nullopt;
  }
  HostResult<bool> one_task_grant(const std::string&, const std::string&, const std::string&, bool) override {
    return true;
  }
  HostResult<TaskCommandOutput> run_task_command(const std::string&, const std::string&,
                                                 const std::vector<std::string>&) override {
    return TaskCommandOutput{};
  }
  void wake(const std::string&) override {}
  // The only call here that fails. The others succeed, so an error seen by the test can have come
  // from nowhere else.
  HostResult<void> one_task_worker(const std::string&, bool) override {
    return std::unexpected(std::string("The one-task worker registry is invalid."));
  }
};

// Whether a `sleep <marker>` runs on this machine (a host's too: its sshd shares the process table).
bool sleep_runs(const std::string& marker) {
  // Linux ends each argument in cmdline with a zero byte, so marker 4312.101 is looked for as
  // "sleep", zero, "4312.101", zero. A shell started with "sleep 4312.101" as a single argument
  // does not match, so only the program itself counts.
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (test_support::proc_text(entry.path() / "cmdline") == wanted) return true;
  }
  return false;
}

// Looks for the id anywhere in the event's payload, so it does not depend on how the payload is
// laid out.
bool heard_closed(const test_support::TestApp& app, const std::string& id) {
  for (const auto& event : app.events.events()) {
    if (event.name == "terminal-closed" && event.payload_json.find(id) != std::string::npos) return true;
  }
  return false;
}

// One run of the desktop over the shared daemon and app database.
struct DesktopRun {
  DesktopRun(const std::filesystem::path& daemon, std::shared_ptr<persistence::AppDatabase> db)
      : manager(make_manager(app, std::make_shared<terminal::OutputChannels>(), daemon, std::move(db))) {
    // The code under test finds the manager through the app's state, and would return without
    // closing anything if it were not registered.
    app.state.manage(manager);
  }
  // Keeping the sessions has to be set before the drain, so that the shells stay with the daemon
  // for a later run to find.
  ~DesktopRun() {
    manager->set_keep_sessions(true);
    manager->drain_at_exit();
  }
  // A terminal whose shell runs `sleep <marker>`, once that runs.
  std::string sleeper(const std::filesystem::path& worktree, const std::string& marker) {
    auto info = manager->create_terminal(worktree.string(), "sleep " + marker, 80, 24,
                                         terminal::MemberBinding::automatic());
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the caller gets an empty id.
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    EXPECT_TRUE(eventually([&] { return sleep_of(marker); })) << "sleep " << marker << " never ran";
    return info ? info->id : std::string();
  }
  static bool sleep_of(const std::string& marker) { return sleep_runs(marker); }
  bool closed_event_for(const std::string& id) const { return heard_closed(app, id); }
  // Declared before the manager because the manager is built from it: members are made in this
  // order and destroyed in reverse, so the app outlives the manager.
  test_support::TestApp app;
  std::shared_ptr<terminal::TerminalManager> manager;
};

bool daemon_holds(const std::filesystem::path& folder, const std::string& id) {
  // A list that cannot be read gives false, the same answer as an id that is not in it.
  const auto ids = terminal::daemon_host::list_daemon_sessions(folder);
  return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

// Holds what outlasts a single run: the worktree, the database and the daemon. A test can
// therefore end one DesktopRun and start another over the same sessions.
class OneTaskHostTest : public ::testing::Test {
 protected:
  std::filesystem::path worktree = test_support::make_temp_dir("worktree");
  std::shared_ptr<persistence::AppDatabase> db = open_test_database(test_support::make_temp_dir("db") / "app.db");
  LocalDaemon daemon;
  // With process id 4312 and name "101" this gives "4312.101", which sleep reads as a number of
  // seconds. The process id keeps test processes running side by side from seeing each other's
  // programs.
  std::string marker(const char* name) const { return std::to_string(::getpid()) + "." + name; }
};

// Two terminals are left in the daemon and only one is in the registry, so the same start has to
// close the one and take back the other.
TEST_F(OneTaskHostTest, ARestartClosesTheRecordedWorkersTheDaemonKeptAndRejoinsTheRest) {
  const std::string worker_sleep = marker("101"), shell_sleep = marker("202");
  std::string worker, shell;
  {
    // The last run quit keeping its sessions (or never reached its exit steps).
    DesktopRun last(daemon.folder(), db);
    worker = last.sleeper(worktree, worker_sleep);
    shell = last.sleeper(worktree, shell_sleep);
  }
  // Both must have survived the first run, or the checks below that the worker is gone would prove
  // nothing.
  ASSERT_TRUE(daemon_holds(daemon.folder(), worker) && daemon_holds(daemon.folder(), shell));

  DesktopRun next(daemon.folder(), db);
  auto registry = std::make_shared<ListedWorkers>(std::set<std::string>{worker});
  next.app.state.manage<terminal::OneTaskWorkers>(registry);
  auto listed = load_one_task_workers(next.app.handle);
  ASSERT_TRUE(listed) << listed.error();
  // The listed ids are left out, so the worker never comes back as an open terminal. The closing
  // that follows must therefore work for a session this manager does not list.
  next.manager->rejoin_sessions(*listed);
  finish_host_workers(next.app.handle, *listed, false);

  // A local worker is closed on the calling thread, so the daemon can be checked at once. Only the
  // program's own end is polled for below, as the process may take a moment to go.
  EXPECT_FALSE(daemon_holds(daemon.folder(), worker)) << "the worker's session left the daemon";
  EXPECT_TRUE(eventually([&] { return !DesktopRun::sleep_of(worker_sleep); })) << "the worker's program still runs";
  const auto row = persistence::load_terminal_session(*db, worker);
  // Two checks in one: the load succeeded, and it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->ended_at) << "its row ended";
  EXPECT_FALSE((*row)->open_at_quit) << "and is not offered for restore";
  EXPECT_TRUE(registry->load()->empty()) << "its id left the registry";
  EXPECT_TRUE(next.closed_event_for(worker)) << "the window hears it closed";
  EXPECT_FALSE(next.manager->session_info(worker)) << "nothing lists it";

  auto rejoined = next.manager->session_info(shell);
  ASSERT_TRUE(rejoined) << rejoined.error().message();
  EXPECT_TRUE(rejoined->running) << "a terminal nobody recorded is rejoined";
  EXPECT_TRUE(DesktopRun::sleep_of(shell_sleep));
}

// The registry holds one worker that this run started and one id it never saw. The plain shell is
// in no registry and has to be left running.
TEST_F(OneTaskHostTest, AtExitOnlyTheWorkersTheManagerKnowsAreClosed) {
  DesktopRun desktop(daemon.folder(), db);
  const std::string worker_sleep = marker("303"), shell_sleep = marker("404");
  const std::string worker = desktop.sleeper(worktree, worker_sleep);
  const std::string shell = desktop.sleeper(worktree, shell_sleep);
  // An id of a run before, whose terminal this run never knew.
  const std::string elsewhere = terminal::new_session_id();
  auto registry = std::make_shared<ListedWorkers>(std::set<std::string>{worker, elsewhere});
  desktop.app.state.manage<terminal::OneTaskWorkers>(registry);

  auto listed = load_one_task_workers(desktop.app.handle);
  ASSERT_TRUE(listed) << listed.error();
  // With at_exit true each id is looked up in the manager first, which is what separates `worker`
  // from `elsewhere`.
  finish_host_workers(desktop.app.handle, *listed, true);

  EXPECT_TRUE(eventually([&] { return !DesktopRun::sleep_of(worker_sleep); })) << "the worker's program still runs";
  EXPECT_FALSE(desktop.manager->session_info(worker));
  EXPECT_EQ(*registry->load(), std::set<std::string>{elsewhere}) << "an unknown id is skipped, not cleared";
  EXPECT_TRUE(desktop.closed_event_for(worker));
  EXPECT_FALSE(desktop.closed_event_for(elsewhere));
  auto kept = desktop.manager->session_info(shell);
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_TRUE(kept->running);
  // The shell is still held by the daemon too, so a later run could rejoin it.
  EXPECT_TRUE(daemon_holds(daemon.folder(), shell));
}

// The release is asked for through the orchestration host, as at the end of a task, and not
// through finish_host_workers. The registry starts empty and gets the id once the terminal exists.
TEST_F(OneTaskHostTest, AReleasedWorkerIsClosedAndOnlyThenLeavesTheRegistry) {
  DesktopRun desktop(daemon.folder(), db);
  auto registry = std::make_shared<ListedWorkers>(std::set<std::string>{});
  desktop.app.state.manage<terminal::OneTaskWorkers>(registry);
  team::NewAgentMember entry;
  entry.role = "Worker";
  entry.worktree = worktree.string();
  auto member = desktop.app.state.try_get<team::TeamService>()->add_member(entry);
  ASSERT_TRUE(member);
  AppOrchestrationHost orchestration(desktop.app.handle);
  const std::string worker_sleep = marker("505");
  auto worker = orchestration.create_one_task_worker_terminal("", member->id, worktree.string(), "sleep " + worker_sleep);
  ASSERT_TRUE(worker) << worker.error();
  registry->note(*worker);  // as the bots record it
  // The program must be seen running first; otherwise its absence after the release could just
  // mean that it had not started yet.
  ASSERT_TRUE(eventually([&] { return DesktopRun::sleep_of(worker_sleep); }));

  orchestration.release_one_task_worker(*worker);
  // The release may return before the closing is done, so this waits. The id is dropped only after
  // the terminal has closed, which is why the manager can be checked right after without another
  // wait.
  EXPECT_TRUE(eventually([&] { return registry->load()->empty(); })) << "its id left the registry";
  EXPECT_FALSE(desktop.manager->session_info(*worker));
  EXPECT_TRUE(eventually([&] { return !DesktopRun::sleep_of(worker_sleep); })) << "the worker's program still runs";
  EXPECT_TRUE(desktop.closed_event_for(*worker));
}

// The bots' registry refuses the record, so the whole call has to fail with the registry's own
// words.
TEST_F(OneTaskHostTest, AWorkerTheRegistryCannotRecordIsNeverStarted) {
  DesktopRun desktop(daemon.folder(), db);
  team::NewAgentMember entry;
  entry.role = "Worker";
  entry.worktree = worktree.string();
  auto member = desktop.app.state.try_get<team::TeamService>()->add_member(entry);
  ASSERT_TRUE(member);
  AppOrchestrationHost orchestration(desktop.app.handle, std::make_shared<RefusingRegistry>());
  auto worker = orchestration.create_one_task_worker_terminal("", member->id, worktree.string(), "sleep 1");
  ASSERT_FALSE(worker);
  EXPECT_EQ(worker.error(), "The one-task worker registry is invalid.");
  // The error alone would not show that nothing was left behind; the empty list does.
  EXPECT_TRUE(desktop.manager->list_sessions().empty());
}

// One-task workers in terminals on a host behind a real sshd; each test's
// worker was started by a last run that quit, leaving it on the host.
class OneTaskSshHostTest : public ::testing::Test {
 protected:
  // Starts the host, then lets a short-lived app create the worker there and quit. Each test thus
  // begins with a worker that runs on the host and is known only from its saved row.
  void SetUp() override {
    TARN_NEED_PRIVATE_SSHD(true);
    auto made = terminal::ssh_desk::start_real_host(200ms, 5s);
    ASSERT_TRUE(made) << "the private sshd did not start";
    // Copied before `made` is moved into the desk, because TearDown still needs the path after the
    // desk is gone.
    host_home = made->host_home();
    desk.emplace(std::move(made));
    test_support::TestApp last_app;
    auto last = desk->manager(last_app);
    auto info = last->create_terminal(desk->worktree, "sleep " + worker_sleep, 80, 24,
                                      terminal::MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    worker = info->id;
    ASSERT_TRUE(eventually([&] { return sleep_runs(worker_sleep); }, 30s)) << "the worker never ran on the host";
    last->drain_at_exit();
  }
  // GoogleTest calls this even when SetUp skipped or failed, so the host's home may still be
  // empty. In that case there is nothing to kill, and the desk may never have been made.
  void TearDown() override {
    desk.reset();
    // The host's daemon outlives the link by design.
    if (!host_home.empty()) test_support::kill_processes_with_env("HOME=" + host_home.string());
  }
  // The next run's own links to the host, as after a restart.
  std::shared_ptr<remote::RemoteState> next_links() const {
    // A new state over the same home, database and timings: what was saved carries over, the last
    // run's open links do not.
    return std::make_shared<remote::RemoteState>(desk->home, desk->db, desk->host.registry.resource_folder,
                                                 desk->host.registry.timings);
  }
  // A failed load and a missing row both come back as nullopt, so callers assert on the result
  // before they read it.
  std::optional<persistence::SavedTerminalSession> saved_row() const {
    auto row = persistence::load_terminal_session(*desk->db, worker);
    return row ? *row : std::nullopt;
  }

  std::filesystem::path host_home;
  std::optional<terminal::ssh_desk::HostDesk> desk;
  const std::string worker_sleep = std::to_string(::getpid()) + ".707";
  std::string worker;
};

// Follows the start-up path for a worker on an SSH host, which is closed on a thread of its own.
// The results are therefore waited for, with up to 30 seconds for those that depend on the host.
TEST_F(OneTaskSshHostTest, AStartClosesTheWorkerOnItsHostOffTheStartsThread) {
  test_support::TestApp app;
  auto links = next_links();
  auto manager = make_manager(app, std::make_shared<terminal::OutputChannels>(), std::nullopt, desk->db);
  // This gives the manager its way to the host. The next test leaves the line out, and the closing
  // then fails.
  manager->set_remote_registry(links);
  app.state.manage(manager);
  auto registry = std::make_shared<ListedWorkers>(std::set<std::string>{worker});
  app.state.manage<terminal::OneTaskWorkers>(registry);
  auto listed = load_one_task_workers(app.handle);
  ASSERT_TRUE(listed) << listed.error();
  manager->rejoin_sessions(*listed);
  // Shows that the closing below cannot rely on an open terminal in the manager.
  ASSERT_FALSE(manager->session_info(worker)) << "the rejoin left the worker out";
  finish_host_workers(app.handle, *listed, false);

  // This wait comes first for a reason: the id leaves the registry only after the closing
  // succeeded, so the saved row and the host's terminals can be read below without polling.
  EXPECT_TRUE(eventually([&] { return registry->load()->empty(); }, 30s)) << "its id left the registry";
  EXPECT_TRUE(eventually([&] { return !sleep_runs(worker_sleep); }, 30s)) << "the worker's program still runs";
  EXPECT_TRUE(eventually([&] { return heard_closed(app, worker); })) << "the window hears it closed";
  const auto row = saved_row();
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->ended_at) << "its row ended";
  EXPECT_FALSE(row->open_at_quit) << "and is not offered for restore";
  EXPECT_EQ(desk->host_terminals(), std::vector<std::string>{}) << "the host holds no terminal of it";
  EXPECT_FALSE(manager->session_info(worker));
  remote::shutdown_remote(*links);
}

// The manager gets no remote registry, so the host cannot be reached. A failed closing must change
// nothing: the id, the row and the program all stay, and a later start can try again.
TEST_F(OneTaskSshHostTest, WithoutAHostLinkTheWorkerIsKeptForALaterStart) {
  test_support::TestApp app;
  auto manager = make_manager(app, std::make_shared<terminal::OutputChannels>(), std::nullopt, desk->db);
  app.state.manage(manager);
  auto registry = std::make_shared<ListedWorkers>(std::set<std::string>{worker});
  app.state.manage<terminal::OneTaskWorkers>(registry);
  manager->rejoin_sessions({worker});

  // Called directly first because close_expired_worker only logs this error and returns nothing
  // the test could check.
  auto closed = manager->close_one_task_terminal(worker);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message(), "The one-task worker host is unavailable.");
  // Runs on the test's own thread and stops at the failed closing, before the registry is touched.
  // The checks below can therefore look at once for what must not have happened.
  close_expired_worker(app.handle, worker, true);
  EXPECT_EQ(*registry->load(), std::set<std::string>{worker}) << "its id stays for the next start";
  const auto row = saved_row();
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->ended_at) << "its row stays open";
  EXPECT_FALSE(heard_closed(app, worker));
  // The worker is still running on the host, which is why its id and its open row have to be kept.
  EXPECT_TRUE(sleep_runs(worker_sleep)) << "nothing reached the host";
}

}  // namespace
}  // namespace tarn::orchestration::host
