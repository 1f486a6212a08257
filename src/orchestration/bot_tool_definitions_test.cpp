/*
 * Compares the bots' tool list with the agents' catalogue, both built afresh. It checks the two
 * additions, then that they did not reach the catalogue and that the other tools are equal.
 */
#include "orchestration/bot_tool_definitions.hpp"

#include <gtest/gtest.h>

#include "core/agents/orchestration_tools.hpp"

namespace tarn::orchestration::tools {
namespace {

namespace json = tarn_core::json;

// The result points into the given array, so the array must outlive it. A name that is not found
// gives null.
const json::Object* tool_named(const json::Array& tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (*tool.as_object()->find("name")->as_string() == name) return tool.as_object();
  }
  return nullptr;
}

TEST(BotToolDefinitions, AddTheTargetAndTheTaskCommandAndLeaveTheCatalogueAlone) {
  const json::Array bots = bot_tool_definitions();
  const json::Array agents = tarn_core::agents::orchestration_tools::tool_definitions();
  ASSERT_EQ(bots.size(), agents.size() + 1);
  EXPECT_EQ(*bots.back().as_object()->find("name")->as_string(), "tarn_task_command");
  const auto* add = tool_named(bots, "tarn_member_add");
  const auto& properties = *add->find("inputSchema")->as_object()->find("properties")->as_object();
  // set puts a new key at the end, so target is the last property.
  EXPECT_EQ((properties.end() - 1)->first, "target");
  EXPECT_EQ(*properties.find("target")->as_object()->find("required"), json::Value(json::Array{"projectId"}));
  // The agents' catalogue keeps neither addition, and every other tool is the same.
  EXPECT_EQ(tool_named(agents, "tarn_member_add")->find("inputSchema")->as_object()->find("properties")->as_object()->find("target"),
            nullptr);
  EXPECT_EQ(tool_named(agents, "tarn_task_command"), nullptr);
  // The same index works for both lists because the extra tool is appended last.
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (*agents[i].as_object()->find("name")->as_string() != "tarn_member_add") {
      EXPECT_EQ(bots[i], agents[i]);
    }
  }
}

}  // namespace
}  // namespace tarn::orchestration::tools
