#include "bots/commands/bot_mcp_commands.hpp"

#include <gtest/gtest.h>

#include <future>

#include "bots/commands/bot_commands_test_support.hpp"
#include "bots/mcp/mcp_records.hpp"
#include "bots/mcp/mcp_test_support.hpp"
#include "support/temp_env.hpp"

namespace tarn::bots {
namespace {

using error::IpcErrorKind;
using testing_support::BotCommandsTest;
namespace json = tarn_core::json;

using mcp::testing_support::kFakeMcpServer;

class BotMcpCommandsTest : public BotCommandsTest {
 protected:
  /// The reply of one call from the window labelled `window`.
  ipc::InvokeReply call_from(const std::string& window, const std::string& command, const std::string& args) {
    std::promise<ipc::InvokeReply> promise;
    auto future = promise.get_future();
    ipc::Resolver resolver = [&promise](ipc::InvokeReply reply) { promise.set_value(std::move(reply)); };
    EXPECT_TRUE(dispatcher.invoke(ipc::Invoke{command, args, window, nullptr}, resolver));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
  }
  std::string paste(const std::string& servers) {
    return json::to_json(R"({"mcpServers":)" + servers + "}");
  }
};

TEST_F(BotMcpCommandsTest, PasteReviewSaveProbeAndRemove) {
  ASSERT_EQ(create("Ana"), "ana");
  EXPECT_TRUE(ok<std::vector<BotMcpServer>>("bots_mcp_servers", R"({"id":"ana"})").empty());

  const auto config = paste(R"({"tools":{"command":"python3","args":[)" + json::to_json(kFakeMcpServer) +
                            R"(,"stdio","--tool-from-env","API_TOKEN"],"env":{"API_TOKEN":"tok-abcdef123"}},)"
                            R"("remote":{"url":"https://me:pw@Tools.Example:8443/mcp?k=v","headers":{"a":"b"}}})");
  auto review = ok<BotMcpReview>("bots_mcp_review", R"({"id":"ana","config":)" + config + "}");
  EXPECT_EQ(review.servers, (std::vector<BotMcpServer>{{"remote", McpKind::Url, "https://tools.example:8443"},
                                                      {"tools", McpKind::Command, "python3"}}));
  EXPECT_TRUE(review.replacing.empty());
  auto listed = ok<std::vector<BotMcpServer>>(
      "bots_mcp_add_reviewed", R"({"id":"ana","config":)" + config + R"(,"digest":")" + review.digest + "\"}");
  EXPECT_EQ(listed, review.servers);
  const auto reply = call("bots_mcp_servers", R"({"id":"ana"})");
  EXPECT_EQ(reply.json.find("tok-abcdef123"), std::string::npos) << reply.json;
  EXPECT_EQ(reply.json.find("pw"), std::string::npos) << reply.json;

  auto probe = ok<BotMcpProbe>("bots_mcp_probe", R"({"id":"ana","name":"tools"})");
  EXPECT_EQ(probe, BotMcpProbe(McpProbeConnected{{"echo", "whoami"}})) << "the tool named after the token is hidden";

  ASSERT_TRUE(call("bots_mcp_add_reviewed",
                   R"({"id":"ana","config":)" + paste(R"({"gone":{"command":"no-such-mcp-program-here"}})") +
                       R"(,"digest":")" +
                       ok<BotMcpReview>("bots_mcp_review", R"({"id":"ana","config":)" +
                                                               paste(R"({"gone":{"command":"no-such-mcp-program-here"}})") +
                                                               "}")
                           .digest +
                       "\"}")
                  .ok);
  EXPECT_EQ(ok<BotMcpProbe>("bots_mcp_probe", R"({"id":"ana","name":"gone"})"),
            BotMcpProbe(McpProbeFailed{"The MCP command was not found on this computer."}));

  listed = ok<std::vector<BotMcpServer>>("bots_mcp_remove", R"({"id":"ana","name":"tools"})");
  EXPECT_EQ(listed.size(), 2u);
  const error::IpcError no_server{IpcErrorKind::InvalidBot, "the bot has no MCP server with that name"};
  EXPECT_EQ(refused("bots_mcp_remove", R"({"id":"ana","name":"tools"})"), no_server);
  EXPECT_EQ(refused("bots_mcp_probe", R"({"id":"ana","name":"tools"})"), no_server);
  EXPECT_EQ(refused("bots_mcp_add_reviewed", R"({"id":"ana","config":)" + config + R"(,"digest":")" +
                                                 review.digest + "\"}"),
            (error::IpcError{IpcErrorKind::InvalidBot,
                             "the MCP servers are not valid: this config changed after review; review it again "
                             "before saving"}))
      << "the review no longer matches once a server it would replace changed";
}

TEST_F(BotMcpCommandsTest, RefusalsCarryTheirKinds) {
  ASSERT_EQ(create("Ana"), "ana");
  const error::IpcError not_main{IpcErrorKind::ChangeRefused, "Open the bot in Tarn to manage its MCP servers."};
  const std::pair<std::string, std::string> every[] = {
      {"bots_mcp_servers", R"({"id":"nobody"})"},
      {"bots_mcp_review", R"({"id":"nobody","config":"{}"})"},
      {"bots_mcp_add_reviewed", R"({"id":"nobody","config":"{}","digest":"x"})"},
      {"bots_mcp_probe", R"({"id":"nobody","name":"a"})"},
      {"bots_mcp_remove", R"({"id":"nobody","name":"a"})"},
  };
  for (const auto& [command, args] : every) {
    const auto reply = call_from("settings", command, args);
    ASSERT_FALSE(reply.ok) << command;
    EXPECT_EQ(json::from_json<error::IpcError>(reply.json), not_main) << command;
    EXPECT_EQ(refused(command, args), (error::IpcError{IpcErrorKind::InvalidBot, "there is no bot with that id"}))
        << command;
  }
  EXPECT_EQ(refused("bots_mcp_review", R"({"id":"ana","config":)" + paste("{}") + "}"),
            (error::IpcError{IpcErrorKind::InvalidBot, "the MCP servers are not valid: it has no server in it"}));
}

}  // namespace
}  // namespace tarn::bots
