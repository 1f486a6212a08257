// The status the real agent programs show where their hooks alone leave it
// wrong: the person answering a permission prompt in the terminal, an agent
// that ends before its session begins, and a desktop that quit keeping its
// terminals and came back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "agents/real_agent_test_support.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "support/machine_needs.hpp"
#include "support/temp_env.hpp"

namespace tarn::agents::real_agents {
namespace {

using terminal::testing_support::eventually;

// Interactive Claude Code asking to run a command that writes, and waits for a
// file the test makes, so the command runs as long as the test wants.
struct PromptedClaude {
  fs::path worktree = fs::canonical(test_support::make_temp_dir("wt"));
  fs::path release = worktree / "release";
  RealAgentEnv env{kClaude,
                   {"--bash", fmt::format("touch made && until [ -e '{}' ]; do sleep 0.1; done", release.string())},
                   true,
                   worktree};
  AgentDesktop desktop{test_support::make_temp_dir("hub")};
  std::string id;

  bool shows(std::string_view text, std::chrono::milliseconds limit = 30s) {
    return eventually([&] { return terminal::screen_shows_text(desktop.screen(id), text, 1); }, limit);
  }

  /// Starts Claude Code and asks; true once it waits on its permission prompt.
  bool ask() {
    auto info = desktop.manager->create_terminal(worktree.string(), env.command("--permission-mode default"), 120, 40,
                                                 terminal::MemberBinding::automatic());
    if (!info) {
      ADD_FAILURE() << info.error().message();
      return false;
    }
    id = info->id;
    if (!shows("? for shortcuts", 60s)) {
      ADD_FAILURE() << "no input box:\n" << desktop.screen(id);
      return false;
    }
    (void)desktop.manager->write_input(id, "proceed");
    if (!shows("proceed")) {
      ADD_FAILURE() << "the prompt was not typed:\n" << desktop.screen(id);
      return false;
    }
    (void)desktop.manager->write_input(id, "\r");
    if (!desktop.reaches(id, AgentStatus::NeedsYou) || !shows("Do you want to proceed?")) {
      ADD_FAILURE() << fmt::format("statuses: {}\n{}", fmt::join(desktop.statuses(id), " "), desktop.screen(id));
      return false;
    }
    return true;
  }

  /// Keys the person types, as the terminal view sends them.
  void press(std::string_view keys) {
    desktop.manager->note_person_input(id, keys);
    ASSERT_TRUE(desktop.manager->write_input(id, keys));
  }
};

TEST(RealClaudePrompt, ADeclinedPromptNoLongerNeedsYou) {
  TARN_NEED_INSTALLED(program_installed(kClaude), "the real claude");
  PromptedClaude claude;
  ASSERT_TRUE(claude.ask());
  claude.press("\x1b");
  EXPECT_TRUE(claude.desktop.reaches(claude.id, AgentStatus::Done, 30s))
      << fmt::format("statuses: {}\n{}", fmt::join(claude.desktop.statuses(claude.id), " "),
                     claude.desktop.screen(claude.id));
  EXPECT_FALSE(fs::exists(claude.worktree / "made")) << "the declined command ran";
}

TEST(RealClaudePrompt, AnApprovedCommandWorksWhileItRuns) {
  TARN_NEED_INSTALLED(program_installed(kClaude), "the real claude");
  PromptedClaude claude;
  ASSERT_TRUE(claude.ask());
  // The prompt ignores keys for a moment after it shows, so the choice is pressed until the command runs.
  bool ran = false;
  for (int i = 0; i < 15 && !ran; ++i) {
    claude.press("1");
    ran = eventually([&] { return fs::exists(claude.worktree / "made"); }, 2s);
  }
  ASSERT_TRUE(ran) << claude.desktop.screen(claude.id);
  EXPECT_TRUE(claude.desktop.reaches(claude.id, AgentStatus::Working, 10s))
      << fmt::format("statuses: {}", fmt::join(claude.desktop.statuses(claude.id), " "));
  // No hook comes while the command runs; the status holds until it ends.
  EXPECT_EQ(claude.desktop.status(claude.id), AgentStatus::Working);
  test_support::write_file(claude.release, "");
  EXPECT_TRUE(claude.desktop.reaches(claude.id, AgentStatus::Done, 30s))
      << fmt::format("statuses: {}", fmt::join(claude.desktop.statuses(claude.id), " "));
}

// Claude Code that ends before its session begins, in a terminal whose shell
// stays: the terminal reads as the shell's again.
struct EarlyClaude {
  fs::path worktree = fs::canonical(test_support::make_temp_dir("wt"));
  RealAgentEnv env{kClaude, {}, true, worktree};
  AgentDesktop desktop{test_support::make_temp_dir("hub")};

  std::string start(std::string_view args) {
    auto info = desktop.manager->create_terminal(worktree.string(), env.command(args), 120, 40,
                                                 terminal::MemberBinding::automatic());
    if (!info) ADD_FAILURE() << info.error().message();
    return info ? info->id : std::string();
  }
  bool agent_gone(const std::string& id) {
    auto info = desktop.manager->session_info(id);
    return info && info->running && !info->harness;
  }
  std::string seen(const std::string& id) {
    return fmt::format("statuses: {}\n{}", fmt::join(desktop.statuses(id), " "), desktop.screen(id));
  }
};

// Gone before any look at the terminal's foreground could see it.
TEST(RealClaudeStart, AClaudeCodeThatEndsBeforeItsSessionBeginsReadsExited) {
  TARN_NEED_INSTALLED(program_installed(kClaude), "the real claude");
  struct Case {
    const char* what;
    const char* args;
    bool program_gone;
    std::string_view shown;  // what the terminal shows once it ended
  };
  const Case cases[] = {
      // Claude Code checks its arguments before anything else, a tenth of a second in.
      {"a launch argument it does not know", "--no-such-option", false, "unknown option"},
      {"its program removed since", "", true, "not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EarlyClaude claude;
    if (c.program_gone) fs::remove(claude.env.bin.folder() / kClaude.program);
    const std::string id = claude.start(c.args);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(eventually([&] { return terminal::screen_shows_text(claude.desktop.screen(id), c.shown, 1); }, 60s))
        << claude.seen(id);
    EXPECT_TRUE(eventually([&] { return claude.agent_gone(id); }, 30s)) << claude.seen(id);
  }
}

TEST(RealClaudeStart, AShellSlowToReadItsLineKeepsTheAgentItWasStartedWith) {
  TARN_NEED_INSTALLED(program_installed(kClaude), "the real claude");
  EarlyClaude claude;
  // The shell has the foreground, and no job of the agent, while its start-up file runs.
  const fs::path rc = test_support::make_temp_dir("rc") / "env";
  test_support::write_file(rc, "sleep 3 & wait\n");
  test_support::ScopedEnv env("ENV", rc.c_str());
  const std::string id = claude.start("--permission-mode default");
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return terminal::screen_shows_text(claude.desktop.screen(id), "? for shortcuts", 1); },
                         60s))
      << claude.seen(id);
  const auto statuses = claude.desktop.statuses(id);
  EXPECT_EQ(std::find(statuses.begin(), statuses.end(), "null"), statuses.end()) << claude.seen(id);
  EXPECT_FALSE(claude.agent_gone(id)) << claude.seen(id);
}

// Hook events of terminal `id` the daemon holds whose payload contains `text`.
std::int64_t held_events(const fs::path& daemon_folder, const std::string& id, std::string_view text) {
  auto db = tarn_core::sqlite::Connection::open(daemon_folder / "terminal-history.db");
  if (!db) return 0;
  auto count = db->query_one<std::int64_t>("SELECT count(*) FROM events WHERE session = ?1 AND instr(payload, ?2) > 0",
                                           id, std::string(text));
  return count && *count ? **count : 0;
}

// A desktop that quits keeping its terminals while an agent works, the
// agent's turn ending while no desktop runs, and the next desktop.
struct KeptDesktops {
  fs::path gate = test_support::make_temp_dir("gate") / "answer";
  pty_daemon::testing_support::LocalDaemon daemon;
  fs::path hub_folder = test_support::make_temp_dir("hub");
  std::shared_ptr<persistence::AppDatabase> db =
      terminal::testing_support::open_test_database(test_support::make_temp_dir("db") / "app.db");
  fs::path worktree = fs::canonical(test_support::make_temp_dir("wt"));

  /// The statuses the next desktop reports for the terminal `start` made, once
  /// `turn_ended` holds after the model answered.
  template <typename Start, typename Ended>
  std::vector<std::string> across_restart(Start start, Ended turn_ended, std::size_t wanted) {
    std::string id;
    {
      AgentDesktop desktop(hub_folder, daemon.folder(), db);
      id = start(desktop);
      if (id.empty()) return {};
      if (!desktop.reaches(id, AgentStatus::Working)) {
        ADD_FAILURE() << fmt::format("{}\n{}", fmt::join(desktop.statuses(id), " "), desktop.screen(id));
        return {};
      }
      desktop.quit_keeping_sessions();
    }
    // The model answers, and the agent ends its turn, while no desktop runs.
    test_support::write_file(gate, "");
    if (!eventually([&] { return turn_ended(id); }, 60s)) {
      ADD_FAILURE() << "the turn did not end";
      return {};
    }
    AgentDesktop next(hub_folder, daemon.folder(), db);
    next.manager->rejoin_sessions({});
    eventually([&] { return next.statuses(id).size() >= wanted; }, 30s);
    return next.statuses(id);
  }
};

TEST(RealKeptAgent, ClaudeCodeWhoseTurnEndedWhileTarnWasClosedReadsDone) {
  TARN_NEED_INSTALLED(program_installed(kClaude), "the real claude");
  KeptDesktops kept;
  RealAgentEnv env(kClaude, {"--gate", kept.gate.string()}, true, kept.worktree);
  const auto seen = kept.across_restart(
      [&](AgentDesktop& desktop) -> std::string {
        auto info = desktop.manager->create_terminal(kept.worktree.string(), env.command("--permission-mode default"),
                                                     120, 40, terminal::MemberBinding::automatic());
        if (!info) return {};
        const auto shows = [&](std::string_view text) {
          return eventually([&] { return terminal::screen_shows_text(desktop.screen(info->id), text, 1); }, 60s);
        };
        if (!shows("? for shortcuts")) return {};
        (void)desktop.manager->write_input(info->id, "hello");
        if (!shows("hello")) return {};
        (void)desktop.manager->write_input(info->id, "\r");
        return info->id;
      },
      [&](const std::string& id) { return held_events(kept.daemon.folder(), id, R"("hook_event_name":"Stop")") > 0; },
      2);
  EXPECT_EQ(seen, (std::vector<std::string>{"working", "done"}));
}

struct KeptCase {
  RealProgram program;
  const char* args;
  std::vector<std::string> statuses;  // what the next desktop reports
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.program.program; }

class RealKeptAgentTest : public ::testing::TestWithParam<KeptCase> {};

// One-shot runs: the turn's end shows as Done, as the desktop that quit
// would have shown it, before an end of the session that came with it.
TEST_P(RealKeptAgentTest, ATurnThatEndedWhileTarnWasClosedReadsDone) {
  const KeptCase c = GetParam();
  TARN_NEED_INSTALLED(program_installed(c.program), "the real " << c.program.program);
  KeptDesktops kept;
  RealAgentEnv env(c.program, {"--gate", kept.gate.string()});
  ASSERT_GT(env.model.port(), 0);
  const fs::path ended = kept.worktree / "ended";
  const auto seen = kept.across_restart(
      [&](AgentDesktop& desktop) -> std::string {
        auto info = desktop.manager->create_terminal(
            kept.worktree.string(), env.command(c.args) + fmt::format("; touch '{}'; read line", ended.string()), 120,
            30, terminal::MemberBinding::automatic());
        return info ? info->id : std::string();
      },
      [&](const std::string&) { return fs::exists(ended); }, c.statuses.size());
  EXPECT_EQ(seen, c.statuses);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealKeptAgentTest,
    ::testing::Values(KeptCase{kCodex, "exec --skip-git-repo-check 'Say done.'", {"working", "done", "null"}},
                      KeptCase{kOpencode, "run 'Say done.'", {"working", "done"}}),
    [](const auto& info) { return std::string(info.param.program.program); });

}  // namespace
}  // namespace tarn::agents::real_agents
