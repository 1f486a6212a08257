/*
 * Checks the screen parsing on literal strings, and the typing functions against real shells run
 * by a manager from `make_manager`. Terminal output arrives at its own pace, so these tests poll
 * the screen with `eventually` instead of reading it once. The agent test follows one session
 * through its whole life: the agent asks, is answered, ends, and leaves bash behind. Each step
 * relies on the state the one before it left, so their order matters.
 */
#include "terminal/text_delivery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "support/temp_env.hpp"
#include "terminal/terminal_test_support.hpp"

namespace tarn::terminal {
namespace {

using namespace testing_support;

TEST(ScreenText, DropsControlSequencesAndTitlesButKeepsLineEnds) {
  // The literal is split because "\x07c" would be read as one hex escape, "c" being a hex digit;
  // the split before "7é" below has the same reason.
  EXPECT_EQ(screen_text("a\x1b[31mb\x1b]0;title\x07" "c"), "abc");
  // The title ends with ESC and a backslash here, not with BEL. The last two bytes are the single
  // control character U+009B, dropped whole.
  EXPECT_EQ(screen_text("x\x1b]2;t\x1b\\y\r\n\tz\x01\xc2\x9b"), "xy\r\n\tz");
  EXPECT_EQ(screen_text("end\x1b"), "end");
  // ESC 7 has no parameters, so just the one character after ESC goes with it.
  EXPECT_EQ(screen_text("\x1b" "7é"), "é");
}

TEST(ScreenShowsText, CountsNeedlesWithoutWhiteSpace) {
  EXPECT_FALSE(screen_shows_text("anything", " \n\t", 1));
  // Without white space the screen is "abab", which holds "ab" twice and not three times.
  EXPECT_TRUE(screen_shows_text("ab ab", "ab", 2));
  EXPECT_FALSE(screen_shows_text("ab ab", "ab", 3));
  EXPECT_TRUE(screen_shows_text("do\n the  work", "do the work", 1));
  // Only the first 200 characters of a long text are looked for.
  const std::string long_text = std::string(200, 'q') + "tail that wrapped away";
  // The needle is cut to the 200 letters "q", so a screen without the tail still matches.
  EXPECT_TRUE(screen_shows_text(std::string(200, 'q'), long_text, 1));
}

TEST(TextDelivery, SendLineTypesTheTextThenEnterAndConfirmPressesEnterOnceTheTextShows) {
  test_support::TestApp app;
  auto channels = std::make_shared<OutputChannels>();
  // With no daemon folder and no database, the shell runs without a daemon.
  auto manager = make_manager(app, channels, std::nullopt, nullptr);
  EXPECT_EQ(send_line(*manager, "nope", "x").error().message(), "terminal not found: nope");

  const auto worktree = test_support::make_temp_dir("delivery");
  auto info = manager->create_terminal(worktree.string(), std::nullopt, kProgrammaticCols, kProgrammaticRows,
                                       MemberBinding::ephemeral());
  ASSERT_TRUE(info) << info.error().message();
  // The shell drops the empty quotes and prints "sent--line", while the typed line shows
  // "sent-''-line". Finding the first form therefore proves that the command ran, not just that it
  // was echoed.
  ASSERT_TRUE(send_line(*manager, info->id, "echo sent-''-line", std::chrono::milliseconds(1)));
  EXPECT_TRUE(eventually([&] { return terminal_screen_text(*manager, info->id).value_or("").find("sent--line") != std::string::npos; }));

  // A text typed without Enter is submitted once the screen shows it.
  ASSERT_TRUE(manager->write_input(info->id, "echo confirmed-''-now"));
  // Only this thread's Enter can run the waiting line. Its 500 rounds of 20 ms sleep for 10 s, as
  // long as `eventually` waits by default.
  std::thread confirm([&] { confirm_when_shown(*manager, info->id, "echo confirmed-''-now", 1, std::chrono::milliseconds(20), 500); });
  EXPECT_TRUE(eventually([&] { return terminal_screen_text(*manager, info->id).value_or("").find("confirmed--now") != std::string::npos; }));
  // The thread uses `manager` and `info` by reference, so it has to end before the drain and
  // before they go out of scope.
  confirm.join();
  manager->drain_at_exit();
}

// A fake agent in a real bash, run by the desktop or by the daemon: text for
// the agent reaches it, also after a hibernation, and never the shell it leaves.
class AgentLineTest : public ::testing::TestWithParam<bool> {};

TEST_P(AgentLineTest, TextForTheAgentGoesOnlyWhileTheAgentHoldsTheTerminal) {
  namespace fs = std::filesystem;
  // Declared before the manager, so it is destroyed after it; it stays empty in the run without a
  // daemon.
  std::optional<pty_daemon::testing_support::LocalDaemon> daemon;
  if (GetParam()) daemon.emplace();
  test_support::TestApp app;
  const fs::path dir = test_support::make_temp_dir("agent-line");
  auto manager = make_manager(app, std::make_shared<OutputChannels>(),
                              daemon ? std::optional<fs::path>(daemon->folder()) : std::nullopt,
                              open_test_database(dir / "app.db"), std::nullopt, std::nullopt, "/bin/bash");
  // `agent_in_foreground` judges by the command line, so the fake has to run under one that
  // `harness_of_argv` recognises.
  const fs::path fake = test_support::source_dir() / "tests/fakes/claude";
  auto info = manager->create_terminal(dir.string(), fake.string() + " 'fix it'", kProgrammaticCols,
                                       kProgrammaticRows, MemberBinding::ephemeral());
  ASSERT_TRUE(info) << info.error().message();
  const std::string id = info->id;
  const auto shows = [&](std::string_view text) {
    return eventually([&] { return terminal_screen_text(*manager, id).value_or("").find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows("Allow Bash?"));
  EXPECT_FALSE(agent_left_for_shell(*manager, id));
  if (daemon) {
    // The shell takes the terminal back from the stopped agent until the line wakes it.
    ASSERT_TRUE(manager->hibernate_session(id)) << terminal_screen_text(*manager, id).value_or("");
    EXPECT_FALSE(agent_left_for_shell(*manager, id)) << "a stopped agent has not left";
  }
  { auto sent = send_agent_line(*manager, id, "y", std::chrono::milliseconds(1)); ASSERT_TRUE(sent) << sent.error().message(); }
  ASSERT_TRUE(shows("Done.")) << terminal_screen_text(*manager, id).value_or("");
  ASSERT_TRUE(send_agent_line(*manager, id, "bye", std::chrono::milliseconds(1)));

  // The fake ended on that line: bash holds the terminal, and what was meant for the agent never reaches it.
  ASSERT_TRUE(eventually([&] {
    // Only this exact refusal ends the wait. An ended session would give another error, so passing
    // also shows that the terminal still runs.
    auto ready = agent_in_foreground(*manager, id);
    return !ready && ready.error() == agent_not_in_foreground();
  }));
  EXPECT_FALSE(agent_left_for_shell(*manager, "nope"));
  const fs::path pwned = dir / "pwned";
  // Refused by the check before the first write, so not even the unsubmitted text reaches bash.
  EXPECT_EQ(send_agent_line(*manager, id, "touch '" + pwned.string() + "'", std::chrono::milliseconds(1)).error(),
            agent_not_in_foreground());
  EXPECT_EQ(send_agent_line(*manager, "nope", "x").error().message(), "terminal not found: nope");
  // This command goes straight to the shell, past the agent check. Once its file exists, bash has
  // handled input sent after the refused line, so the missing `pwned` below is not just a matter
  // of waiting longer.
  const fs::path alive = dir / "alive";
  ASSERT_TRUE(manager->write_input(id, "touch '" + alive.string() + "'\r"));
  ASSERT_TRUE(eventually([&] { return fs::exists(alive); })) << terminal_screen_text(*manager, id).value_or("");
  EXPECT_FALSE(fs::exists(pwned));
  manager->drain_at_exit();
}

// `Bool()` gives false and true, so the whole sequence runs once in each mode, and the name of the
// test tells which one failed.
INSTANTIATE_TEST_SUITE_P(Terminals, AgentLineTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "daemon" : "in_process"; });

}  // namespace
}  // namespace tarn::terminal
