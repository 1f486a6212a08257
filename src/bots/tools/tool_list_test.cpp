#include "bots/tools/tool_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bots/store/bot_configuration.hpp"
#include "bots/tools/tool_catalog.hpp"
#include "orchestration/bot_tool_definitions.hpp"

namespace tarn::bots::tools {
namespace {

namespace json = tarn_core::json;

std::string name_of(const json::Value& tool) { return *tool.as_object()->find("name")->as_string(); }

const json::Value* named(const json::Array& list, std::string_view name) {
  const auto found = std::ranges::find_if(list, [&](const json::Value& tool) { return name_of(tool) == name; });
  return found == list.end() ? nullptr : &*found;
}

TEST(BotToolList, TheBaseToolsTheConfigurationProposalThenTheTeamToolsAsBotsGetThem) {
  const json::Array base = bot_base_tools();
  const json::Array team = orchestration::tools::bot_tool_definitions();
  const json::Array list = bot_tool_list(team);
  ASSERT_EQ(list.size(), base.size() + 1 + team.size() - 1);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), list.begin()));
  EXPECT_EQ(list[base.size()], bot_configure_tool());

  // The Team's tools keep their order, without the worker's report.
  std::vector<std::string> expected;
  for (const json::Value& tool : team) {
    if (name_of(tool) != "tarn_report") expected.push_back(name_of(tool));
  }
  std::vector<std::string> got;
  for (std::size_t i = base.size() + 1; i < list.size(); ++i) got.push_back(name_of(list[i]));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got.back(), "tarn_task_command");
  EXPECT_EQ(named(list, "tarn_report"), nullptr);

  const json::Value* start = named(list, "tarn_worker_start");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(*start->as_object()->find("inputSchema")->as_object()->find("required"),
            json::Value(json::Array{"memberId", "agent", "worktree"}));
  // Every other definition is the Team's own, unchanged.
  EXPECT_EQ(*named(list, "tarn_member_add"), *named(team, "tarn_member_add"));
  EXPECT_EQ(*named(list, "tarn_task_command"), *named(team, "tarn_task_command"));
}

}  // namespace
}  // namespace tarn::bots::tools
