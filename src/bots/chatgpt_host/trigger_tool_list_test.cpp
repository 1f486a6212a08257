/*
 * Feeds one small list through the function and compares the result by position and by exact
 * serialized text, so a change in key order, wording or schema nesting makes the test fail.
 */
#include "bots/chatgpt_host/trigger_tool_list.hpp"

#include <gtest/gtest.h>

namespace tarn::bots::bot_bridge {
namespace {

namespace json = tarn_core::json;

TEST(TriggerToolList, KeepsTheConnectorToolsThenAddsTheFourTriggerTools) {
  // The read tool stands before the list tool here, the reverse of the order in which the filter
  // names them, so the expected order can only come from the input.
  const json::Array full{
      json::Object{{"name", "bot_read_self"}, {"inputSchema", json::Object{}}},
      json::Object{{"name", "bot_connector_read"}, {"inputSchema", json::Object{{"type", "object"}}}},
      json::Object{{"name", "bot_connector_list"}, {"inputSchema", json::Object{}}},
  };
  const json::Array list = trigger_tool_list(full);
  // Two kept and four added. The assertion ends the test before a shorter list is indexed.
  ASSERT_EQ(list.size(), 6u);
  // Whole values are compared, which shows that the copied entry still has its own "inputSchema".
  EXPECT_EQ(list[0], full[1]);
  EXPECT_EQ(list[1], full[2]);
  EXPECT_EQ(json::write(list[2]),
            R"({"name":"bot_trigger_event","description":"Read verified facts about the event that started this )"
            R"(execution.","parameters":{"type":"object","properties":{},"additionalProperties":false}})");
  EXPECT_EQ(json::write(list[3]),
            R"({"name":"bot_trigger_read_pull_request","description":"Read this PR's metadata or one bounded diff )"
            R"(page (set page starting at 1). No other PR may be selected.","parameters":{"type":"object",)"
            R"("properties":{"page":{"type":"integer","minimum":1,"maximum":10}},"additionalProperties":false}})");
  EXPECT_EQ(*list[4].as_object()->find("name")->as_string(), "bot_trigger_run_check");
  EXPECT_EQ(json::write(*list[5].as_object()->find("parameters")),
            R"({"type":"object","properties":{"baseSha":{"type":"string"},"review":{"type":"object","properties":)"
            R"({"body":{"type":"string"},"comments":{"type":"array","items":{"type":"object","properties":)"
            R"({"path":{"type":"string"},"line":{"type":"integer"},"side":{"type":"string","enum":["LEFT","RIGHT"]},)"
            R"("body":{"type":"string"}},"required":["path","line","side","body"],"additionalProperties":false}}},)"
            R"("required":["body"],"additionalProperties":false}},"required":["baseSha","review"],)"
            R"("additionalProperties":false})");
  // Starts at 2 because the two copied connector entries do carry "inputSchema".
  for (std::size_t i = 2; i < list.size(); ++i) EXPECT_EQ(list[i].as_object()->find("inputSchema"), nullptr);
}

}  // namespace
}  // namespace tarn::bots::bot_bridge
