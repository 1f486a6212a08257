// An orchestrator kept running across a restart reads Idle again as soon as
// it is rejoined, so a worker's report reaches it within seconds instead of
// waiting for the agent's next hook.
#include <gtest/gtest.h>

#include "agents/real_agent_test_support.hpp"
#include "orchestration/agent_wake.hpp"
#include "orchestration/wake_manager_terminals.hpp"
#include "pty_daemon/daemon_test_support.hpp"
#include "support/machine_needs.hpp"

namespace tarn::orchestration {
namespace {

using namespace agents::real_agents;
using terminal::testing_support::eventually;
using tarn_core::agents::AgentStatus;

// Hands out one fixed report and records what became of it. `taken` keeps the report from being
// given twice, and `delivered` is the flag the test polls; both are atomic so that the wake may
// call in from another thread.
class OneReport final : public ReportSource {
 public:
  std::optional<TakenReports> take_reports(const std::string&) override {
    // exchange sets the flag and returns its old value in one step: the first call sees false and
    // goes on to the report, the second sees true and gets nothing, even if the two overlap.
    if (taken.exchange(true)) return std::nullopt;
    return TakenReports{{team::TeamMessage{"m1", "w1", team::TeamMessageKind::Done, "ok", 0}}, "Worker one is done."};
  }
  void reports_delivered(const std::vector<team::TeamMessage>&) override { delivered = true; }
  // A report that could not be delivered becomes available again, so the next take_reports returns
  // it once more.
  void reports_not_delivered(const std::vector<team::TeamMessage>&) override { taken = false; }
  std::atomic<bool> taken = false;
  std::atomic<bool> delivered = false;
};

// Two desktops run one after the other over the same hub folder, daemon and database, which is how
// the restart is played. The first brings the agent to Idle and quits; the second has to find it
// Idle with no new input.
TEST(KeptOrchestrator, AnIdleClaudeCodeGetsAReportRightAfterTheRestart) {
  TARN_NEED_INSTALLED(program_installed(kClaude), "the real claude");
  const fs::path worktree = fs::canonical(test_support::make_temp_dir("wt"));
  RealAgentEnv env(kClaude, {}, true, worktree);
  pty_daemon::testing_support::LocalDaemon daemon;
  const fs::path hub_folder = test_support::make_temp_dir("hub");
  auto db = terminal::testing_support::open_test_database(test_support::make_temp_dir("db") / "app.db");

  std::string id;
  {
    AgentDesktop desktop(hub_folder, daemon.folder(), db);
    auto info = desktop.manager->create_terminal(worktree.string(), env.command("--permission-mode default"), 120, 40,
                                                 terminal::MemberBinding::automatic());
    ASSERT_TRUE(info) << info.error().message();
    id = info->id;
    const auto shows = [&](std::string_view text) {
      return eventually([&] { return terminal::screen_shows_text(desktop.screen(id), text, 1); }, 60s);
    };
    ASSERT_TRUE(shows("? for shortcuts")) << desktop.screen(id);
    ASSERT_TRUE(desktop.manager->write_input(id, "hello"));
    // The text has to be on the screen before Enter is sent on its own, so the prompt is complete
    // when it is submitted.
    ASSERT_TRUE(shows("hello"));
    ASSERT_TRUE(desktop.manager->write_input(id, "\r"));
    ASSERT_TRUE(desktop.reaches(id, AgentStatus::Done)) << fmt::format("{}", fmt::join(desktop.statuses(id), " "));
    // A finished turn stays Done until someone has looked at it; marking it seen is what brings
    // the agent to Idle, the state the restart must preserve.
    ASSERT_TRUE(desktop.manager->mark_agent_seen(id));
    ASSERT_TRUE(desktop.reaches(id, AgentStatus::Idle));
    desktop.quit_keeping_sessions();
  }

  AgentDesktop next(hub_folder, daemon.folder(), db);
  // The set names sessions to leave out of the rejoin; it is empty, so the agent's terminal is
  // taken back.
  next.manager->rejoin_sessions({});
  EXPECT_TRUE(next.reaches(id, AgentStatus::Idle, 5s)) << fmt::format("{}", fmt::join(next.statuses(id), " "));
  auto reports = std::make_shared<OneReport>();
  auto wake = AgentWake::create(std::make_shared<WakeManagerTerminals>(next.manager), reports, nullptr);
  // The call passes only the terminal's id. The wake fetches the text itself through take_reports,
  // and confirms it through reports_delivered.
  wake->note_reports(id);
  EXPECT_TRUE(eventually([&] { return reports->delivered.load(); }, 10s));
  // The digest arrived as the agent's next prompt.
  EXPECT_TRUE(next.reaches(id, AgentStatus::Done, 30s)) << fmt::format("{}", fmt::join(next.statuses(id), " "));
}

}  // namespace
}  // namespace tarn::orchestration
