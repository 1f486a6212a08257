#include "bots/store/project_team.hpp"

#include <gtest/gtest.h>

#include <map>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "persistence/app_database.hpp"
#include "support/must.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

namespace fs = std::filesystem;

// The registered projects as a table: the test decides what the workspace holds.
class TableRepos final : public RegisteredRepos {
 public:
  std::vector<RegisteredProject> all_projects() override {
    std::vector<RegisteredProject> out;
    for (const auto& [id, checkouts] : projects) out.push_back({id, "Project " + id});
    return out;
  }
  std::expected<std::vector<ProjectCheckout>, std::string> project_worktrees(const std::string& id) override {
    auto found = projects.find(id);
    if (found == projects.end()) return std::unexpected("project not found: " + id);
    return found->second;
  }
  std::map<std::string, std::vector<ProjectCheckout>> projects;
};

class ProjectTeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = persistence::open_app_database(test_support::make_temp_dir("team-db") / "app.db");
    ASSERT_TRUE(db);
    team = std::make_shared<team::TeamService>(
        *db, [this](const std::string& id) { return existing_bot_dir(root, id).has_value(); });
    repos.projects["p1"] = {{"/src/p1", true, false}, {"/src/p1-feature", false, false}};
    repos.projects["p2"] = {{"/src/p2", true, false}};
    repos.projects["twice"] = {{"/src/a", true, false}, {"/src/b", true, false}};
    repos.projects["none"] = {{"/src/c", false, false}};
  }
  std::string make_bot(const std::string& name, std::vector<Grant> grants) {
    auto made = create_bot_folder(root, NewBot{.name = name, .color = "sky", .provider = "claude", .instructions = "Hi."});
    test_support::must(made, "the bot was not made");
    EXPECT_TRUE(change_bot_settings(root, made->id, [&](BotSettings& s) -> std::expected<void, std::string> {
      s.projects = grants;
      return {};
    }));
    return made->id;
  }
  // "bot@worktree" of every bot member, in store order.
  std::vector<std::string> memberships() {
    std::vector<std::string> out;
    const auto members = team->snapshot().value();
    for (const team::TeamMember& m : members) {
      if (m.bot_id) out.push_back(*m.bot_id + "@" + m.worktree + " as " + m.role);
    }
    return out;
  }

  fs::path root = test_support::make_temp_dir("bots-home") / "bots";
  std::shared_ptr<team::TeamService> team;
  TableRepos repos;
};

TEST_F(ProjectTeamTest, TheMainWorktreeIsTheOneMarkedMain) {
  EXPECT_EQ(project_main_worktree(repos, "p1").value(), "/src/p1");
  const std::string refused =
      "could not update the bot's project team: the project does not have exactly one registered main worktree";
  EXPECT_EQ(project_main_worktree(repos, "twice").error(), refused);
  EXPECT_EQ(project_main_worktree(repos, "none").error(), refused);
  EXPECT_EQ(project_main_worktree(repos, "gone").error(), "could not update the bot's project team: project not found: gone");
}

TEST_F(ProjectTeamTest, ReconcilingTwiceJoinsEachGrantedProjectOnceAndSkipsWhatItCannot) {
  const std::string ana = make_bot("Ana", {{"p1", "P1"}, {"p1", "P1 again"}, {"twice", "T"}, {"p2", "P2"}});
  const std::string bia = make_bot("Bia", {{"p2", "P2"}});
  const std::string broken = make_bot("Cid", {{"p1", "P1"}});
  test_support::write_file(root / broken / "bot.json", "{ not json");

  reconcile_project_teams(root, repos, *team);
  reconcile_project_teams(root, repos, *team);
  EXPECT_EQ(memberships(), (std::vector<std::string>{ana + "@/src/p1 as Ana", ana + "@/src/p2 as Ana",
                                                     bia + "@/src/p2 as Bia"}));
}

TEST_F(ProjectTeamTest, AGrantIsWrittenWithItsMembershipAndAGrantHeldAlreadyOnlyRestoresTheMembership) {
  const std::string ana = make_bot("Ana", {});
  ASSERT_TRUE(grant_project_with_team(root, ana, {"p1", "P1"}, "/src/p1", *team));
  EXPECT_EQ(load_bot(root, ana).value(), (std::vector<Grant>{{"p1", "P1"}}));
  EXPECT_EQ(memberships(), std::vector<std::string>{ana + "@/src/p1 as Ana"});

  // The membership went (a Team cleared by hand); granting again brings it back and leaves bot.json alone.
  ASSERT_TRUE(team->remove_bot_members(ana));
  const std::string before = test_support::read_file(root / ana / "bot.json");
  ASSERT_TRUE(grant_project_with_team(root, ana, {"p1", "Renamed"}, "/src/p1", *team));
  EXPECT_EQ(test_support::read_file(root / ana / "bot.json"), before);
  EXPECT_EQ(memberships(), std::vector<std::string>{ana + "@/src/p1 as Ana"});

  EXPECT_EQ(grant_project_with_team(root, "nobody", {"p1", "P1"}, "/src/p1", *team).error(),
            "there is no bot with that id");
  EXPECT_EQ(memberships(), std::vector<std::string>{ana + "@/src/p1 as Ana"});
}

}  // namespace
}  // namespace tarn::bots
