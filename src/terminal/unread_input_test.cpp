// A large paste into a program that never reads its input must not wedge the
// terminal: writing and closing return at once and the program ends, for a
// terminal in this process and for one in the daemon.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pty_daemon/pty_input.hpp"
#include "terminal/terminal_test_support.hpp"
#include "support/proc_files.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;
using pty_daemon::testing_support::LocalDaemon;

// The pid of a running `sleep <marker>`, or none.
std::optional<pid_t> find_sleep(const std::string& marker) {
  const std::string wanted = std::string("sleep") + '\0' + marker + '\0';
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = test_support::proc_text(entry.path() / "cmdline");
    if (cmdline != wanted) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string pid, command, state;
    stat >> pid >> command >> state;
    if (state != "Z") return std::stoi(name);
  }
  return std::nullopt;
}

// Runs `step` on its own thread and waits 5 s for it. A step stuck writing
// to a full terminal never comes back (not even once the program is gone),
// so the test ends the process there with the failure.
template <typename F>
void returns_in_time(F step, std::string_view what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([step, done] {
    step();
    done->store(true);
  });
  if (!eventually([&] { return done->load(); }, 5s)) {
    std::fprintf(stderr, "%.*s blocked on the unread input\n", static_cast<int>(what.size()), what.data());
    std::_Exit(1);
  }
  worker.join();
}

TEST(UnreadInput, APasteNeverBlocksWriteOrClose) {
  for (const bool in_daemon : {false, true}) {
    SCOPED_TRACE(in_daemon ? "daemon terminal" : "in-process terminal");
    std::optional<LocalDaemon> daemon;
    if (in_daemon) daemon.emplace();
    const auto worktree = test_support::make_temp_dir("worktree");
    test_support::TestApp app;
    auto channels = std::make_shared<OutputChannels>();
    auto manager = make_manager(app, channels, daemon ? std::optional(daemon->folder()) : std::nullopt,
                                open_test_database(test_support::make_temp_dir("db") / "app.db"));
    const std::string marker = std::to_string(424242 + 2 * (::getpid() % 10000) + (in_daemon ? 1 : 0));
    auto info = manager->create_terminal(worktree.string(), "stty raw -echo; exec sleep " + marker, 80, 24,
                                         MemberBinding::ephemeral());
    ASSERT_TRUE(info) << info.error().message();
    // The exec follows stty, so once the sleep runs raw mode is on.
    ASSERT_TRUE(eventually([&] { return find_sleep(marker).has_value(); }));

    const std::string paste(65'536, 'p');
    returns_in_time([&] { EXPECT_TRUE(manager->write_input(info->id, paste)); }, "write");
    returns_in_time([&] { EXPECT_TRUE(manager->close_session(info->id)); }, "close");
    EXPECT_TRUE(eventually([&] { return !find_sleep(marker); })) << "the program lives on";
    manager->drain_at_exit();
  }
}

// A paste larger than the waiting room waits for the program, but only its
// own write does: closing the terminal returns at once, ends the program, and
// so ends the waiting write with a failure.
TEST(UnreadInput, AWriteWaitingForTheProgramHoldsBackNeitherCloseNorTheEnd) {
  for (const bool in_daemon : {false, true}) {
    SCOPED_TRACE(in_daemon ? "daemon terminal" : "in-process terminal");
    std::optional<LocalDaemon> daemon;
    if (in_daemon) daemon.emplace();
    const auto worktree = test_support::make_temp_dir("worktree");
    test_support::TestApp app;
    auto channels = std::make_shared<OutputChannels>();
    auto manager = make_manager(app, channels, daemon ? std::optional(daemon->folder()) : std::nullopt,
                                open_test_database(test_support::make_temp_dir("db") / "app.db"));
    const std::string marker = std::to_string(434242 + 2 * (::getpid() % 10000) + (in_daemon ? 1 : 0));
    auto info = manager->create_terminal(worktree.string(), "stty raw -echo; exec sleep " + marker, 80, 24,
                                         MemberBinding::ephemeral());
    ASSERT_TRUE(info) << info.error().message();
    ASSERT_TRUE(eventually([&] { return find_sleep(marker).has_value(); }));

    auto started = std::make_shared<std::atomic<bool>>(false);
    auto wrote = std::make_shared<std::optional<std::expected<void, TerminalError>>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread writer([=] {
      started->store(true);
      *wrote = manager->write_input(info->id, std::string(3 * pty_daemon::kInputBacklogLimit, 'p'));
      done->store(true);
    });
    ASSERT_TRUE(eventually([&] { return started->load(); }));
    returns_in_time([&] { EXPECT_TRUE(manager->close_session(info->id)); }, "close");
    EXPECT_TRUE(eventually([&] { return !find_sleep(marker); })) << "the program lives on";
    const bool ended = eventually([&] { return done->load(); }, 5s);
    if (!ended) {
      std::fprintf(stderr, "the write still waits after the program ended\n");
      std::_Exit(1);
    }
    writer.join();
    EXPECT_FALSE(**wrote) << "a paste the program never read was reported as written";
    manager->drain_at_exit();
  }
}

}  // namespace
}  // namespace tarn::terminal
