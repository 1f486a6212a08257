// The real agent programs accept what Tarn's installation writes: each runs
// one turn against the local fake model server inside a Tarn terminal, and
// the terminal's status reaches Done through the relay and hub.
#include <gtest/gtest.h>

#include "agents/real_agent_test_support.hpp"
#include "support/machine_needs.hpp"

namespace tarn::agents::real_agents {
namespace {

struct RealCase {
  RealProgram program;
  const char* args;
  const char* codex_user_config = "";  // put before the fake model's settings
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.program.program; }

class RealAgentTest : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealAgentTest, OneTurnReachesDoneThroughTarnsOwnInstall) {
  const RealCase c = GetParam();
  TARN_NEED_INSTALLED(program_installed(c.program), "the real " << c.program.program);
  RealAgentEnv env(c.program, {}, false, {}, c.codex_user_config);
  ASSERT_GT(env.model.port(), 0);
  AgentDesktop desktop(test_support::make_temp_dir("hub"));

  const fs::path worktree = test_support::make_temp_dir("wt");
  auto info = desktop.manager->create_terminal(worktree.string(), env.command(c.args), 120, 30,
                                               terminal::MemberBinding::automatic());
  ASSERT_TRUE(info) << info.error().message();
  const std::string id = info->id;
  const bool done = terminal::testing_support::eventually([&] {
    auto seen = desktop.statuses(id);
    return std::find(seen.begin(), seen.end(), "done") != seen.end();
  }, 60s);
  EXPECT_TRUE(done) << fmt::format("statuses: {}", fmt::join(desktop.statuses(id), " "));
  const auto seen = desktop.statuses(id);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "working"), seen.end()) << fmt::format("{}", fmt::join(seen, " "));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RealAgentTest,
    ::testing::Values(RealCase{kClaude, "-p 'Say done.'"},
                      RealCase{kCodex, "exec --skip-git-repo-check 'Say done.'"},
                      // Hooks switched off and trust records written the short ways: Tarn
                      // turns the first on and adds its records among the others.
                      RealCase{kCodex, "exec --skip-git-repo-check 'Say done.'",
                               "# by hand\nfeatures.codex_hooks = false # off for now\n"
                               "hooks = { state = { \"/elsewhere/hooks.json:stop:0:0\" = { trusted_hash = \"sha256:0\" } } }\n\n"},
                      // `run` ends right after its last report; the shell stays so that the
                      // report is not raced by the end of the agent's process.
                      RealCase{kOpencode, "run 'Say done.'; sleep 8"}),
    [](const auto& info) {
      return std::string(info.param.program.program) + (*info.param.codex_user_config ? "_user_layout" : "");
    });

}  // namespace
}  // namespace tarn::agents::real_agents
