/*
 * Pins the base catalogue to its golden text, shows that calls share no state, and checks where
 * the operation tag lands in a variant schema.
 */
#include "bots/tools/tool_catalog.hpp"

#include <gtest/gtest.h>

#include "support/temp_env.hpp"

namespace tarn::bots::tools {
namespace {

namespace json = tarn_core::json;

// The serialised catalogue is what the model reads: its member order is the contract.
TEST(BotBaseTools, SerialiseAsTheGoldenFile) {
  const std::string golden =
      test_support::read_file(test_support::source_dir() / "src/bots/tools/testdata/base_tools.json");
  // The added newline stands for the one that ends the golden file.
  EXPECT_EQ(json::write_pretty(bot_base_tools()) + "\n", golden);
}

TEST(BotBaseTools, EachCallBuildsItsOwnList) {
  json::Array first = bot_base_tools();
  const json::Array second = bot_base_tools();
  ASSERT_EQ(first, second);
  // Changes both a nested member and the length, so shallow sharing between the two lists would
  // show up below.
  first[0].as_object()->set("name", "changed");
  first.pop_back();
  ASSERT_EQ(second.size(), 11u);
  EXPECT_EQ(*second[0].as_object()->find("name")->as_string(), "bot_read_self");
  EXPECT_EQ(bot_base_tools(), second);
}

TEST(SelfAdjustmentVariantSchema, OperationGoesLastOrStaysInPlace) {
  struct Case {
    json::Value properties;
    std::string expected;
  };
  // The first case passes a value that is not an object, so the tag is the only property; the
  // second already has operation, whose value is replaced without moving it behind name.
  const Case cases[] = {
      {nullptr,
       R"({"type":"object","properties":{"operation":{"const":"removeSkill"}},"required":["operation","name"],)"
       R"("additionalProperties":false})"},
      {json::Object{{"operation", "x"}, {"name", json::Object{{"type", "string"}}}},
       R"({"type":"object","properties":{"operation":{"const":"removeSkill"},"name":{"type":"string"}},)"
       R"("required":["operation","name"],"additionalProperties":false})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::write(self_adjustment_variant_schema("removeSkill", c.properties, {"name"})), c.expected);
  }
}

}  // namespace
}  // namespace tarn::bots::tools
