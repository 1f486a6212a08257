#include "bots/store/bot_delete_impact.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarn::bots {
namespace {

TEST(BotDeleteImpact, TheBotsMembersThenThoseUnderThemLevelByLevel) {
  // Two worktrees' Teams: the bot leads in both; two sit under its first
  // member and one more under the first of those. Another bot stays.
  const std::vector<TeamMemberRef> snapshot = {
      {"w1-other", "other bot", "bea", std::nullopt},
      {"w1-lead", "lead", "ana", std::nullopt},
      {"w1-a", "writer", std::nullopt, "w1-lead"},
      {"w1-b", "tester", std::nullopt, "w1-lead"},
      {"w1-a1", "helper", std::nullopt, "w1-a"},
      {"w1-x", "under other", std::nullopt, "w1-other"},
      {"w2-lead", "second lead", "ana", std::nullopt},
  };
  const DeleteImpact impact = delete_impact("ana", snapshot, 2);
  EXPECT_EQ(impact.members, (std::vector<ImpactMember>{
                                {"lead", 2}, {"second lead", 0}, {"writer", 1}, {"tester", 0}, {"helper", 0}}));
  EXPECT_EQ(impact.running_workers, 2u);
  EXPECT_EQ(delete_impact("nobody", snapshot, 0), DeleteImpact{});
  EXPECT_EQ(delete_impact("ana", {}, std::size_t{1} << 40).running_workers, 4294967295u);
}

}  // namespace
}  // namespace tarn::bots
