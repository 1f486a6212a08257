#include "agents/tool_dispatch.hpp"

#include <gtest/gtest.h>

namespace tarn::agents {

using tarn_core::agents::ToolHandler;
using tarn_core::agents::ToolOutcome;
namespace {

namespace json = tarn_core::json;

// Answers with its own name and what it was given.
class Named final : public ToolHandler {
 public:
  explicit Named(std::string name) : name_(std::move(name)) {}
  ToolOutcome call(const std::string& session, const std::string& agent, const json::Value&,
                   const std::string& tool) override {
    return json::Value(name_ + " " + session + " " + agent + " " + tool);
  }

 private:
  std::string name_;
};

std::string routed(const std::shared_ptr<ToolHandler>& router, const std::string& session, const std::string& tool) {
  auto outcome = router->call(session, "claude", json::Object{}, tool);
  if (!outcome) return outcome.error();
  return outcome->is_string() ? *outcome->as_string() : json::write(*outcome);
}

TEST(ToolRouter, RoutesByCallerAndNameInItsFixedOrder) {
  const std::string trigger = "bot:helper:auto-0123456789abcdef0123456789abcdef";
  const auto all = make_tool_dispatcher({std::make_shared<Named>("orchestration"), std::make_shared<Named>("bots"),
                                         std::make_shared<Named>("browser"), std::make_shared<Named>("triggers")});
  EXPECT_EQ(routed(all, trigger, "tarn_check"), "triggers " + trigger + " claude tarn_check");
  EXPECT_EQ(routed(all, "s1", "bot_memory"), "bots s1 claude bot_memory");
  // The agent text stops at the orchestration.
  EXPECT_EQ(routed(all, "s1", "tarn_check"), "orchestration s1  tarn_check");
  EXPECT_EQ(routed(all, "s1", "TARN_check"), "browser s1 claude TARN_check");
  EXPECT_EQ(routed(all, "bot:helper:ch-1", "tarn_check"), "orchestration bot:helper:ch-1  tarn_check");

  const auto bare = make_tool_dispatcher({std::make_shared<Named>("orchestration"), nullptr,
                                          std::make_shared<Named>("browser"), nullptr});
  EXPECT_EQ(routed(bare, "s1", "bot_memory"), "browser s1 claude bot_memory");
  EXPECT_EQ(routed(bare, trigger, "tarn_check"),
            R"({"isError":true,"content":[{"type":"text","text":"The trigger runtime is unavailable."}]})");
}

}  // namespace
}  // namespace tarn::agents
