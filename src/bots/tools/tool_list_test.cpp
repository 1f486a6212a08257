#include "bots/tools/tool_list.hpp"

#include <gtest/gtest.h>

#include "bots/store/bot_configuration.hpp"
#include "bots/tools/tool_catalog.hpp"

namespace tarn::bots::tools {
namespace {

TEST(BotToolList, TheBaseToolsComeFirstThenTheConfigurationProposal) {
  const tarn_core::json::Array base = bot_base_tools();
  const tarn_core::json::Array list = bot_tool_list();
  ASSERT_EQ(list.size(), base.size() + 1);
  EXPECT_TRUE(std::equal(base.begin(), base.end(), list.begin()));
  EXPECT_EQ(list.back(), bot_configure_tool());
  EXPECT_EQ(*list.back().as_object()->find("name")->as_string(), "bot_configure");
}

}  // namespace
}  // namespace tarn::bots::tools
