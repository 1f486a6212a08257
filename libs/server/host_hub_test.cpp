// The host hub's tool relay and stream registry: tool calls go out as
// agentTool events on the terminal's channel and come back by id and channel;
// an attach stream that ends late leaves a newer stream's route and sink.

#include "server/host_hub.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <vector>

#include "server/host_link_test_support.hpp"
#include "support/temp_env.hpp"

namespace tarn_server::host_hub_tests {
namespace {

using namespace std::chrono_literals;
using test_link::PipeLink;
namespace fs = std::filesystem;
namespace json = tarn_core::json;
namespace wire = remote_wire;

class CountingSink final : public tarn_core::agents::HookSink {
 public:
  bool deliver(tarn_core::agents::HookEvent) override {
    std::lock_guard lock(mutex);
    ++taken;
    return true;
  }
  int count() {
    std::lock_guard lock(mutex);
    return taken;
  }
  std::mutex mutex;
  int taken = 0;
};

json::Value answer(const std::string& text) { return json::Value(json::Object{{"content", text}}); }

struct HubFixture : ::testing::Test {
  PipeLink link;
  fs::path folder = test_support::make_temp_dir("host") / "h-1";
  std::unique_ptr<HostHub> hub = HostHub::start(folder, *link.link, 400ms);

  std::future<json::Value> ask(const std::string& session, const std::string& tool) {
    return std::async(std::launch::async, [this, session, tool] {
      return hook_bridge::ask_desktop(hub->routes(), *link.link, session, tool, json::Object{{"n", 1}}, 5s);
    });
  }
};

TEST_F(HubFixture, ListensInTheHostFolderWithAKeptToken) {
  const HubInfo info = hub->info();
  ASSERT_TRUE(info.socket_path);
  EXPECT_EQ(*info.socket_path, folder / "hub.sock");
  EXPECT_FALSE(info.start_failure);
  struct stat status {};
  ASSERT_EQ(::stat(info.socket_path->c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const std::string token = test_support::read_file(folder / "hub.token");
  EXPECT_EQ(token.size(), 36u);
  const auto env = hub->agent_env("s1");
  ASSERT_EQ(env.size(), 3u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"TARN_SESSION_ID", "s1"}));
  EXPECT_EQ(env[2].second, (folder / "hub.sock").string());
  // The next session in the folder keeps the token.
  PipeLink again;
  auto second = HostHub::start(folder, *again.link);
  EXPECT_EQ(test_support::read_file(folder / "hub.token"), token);
  EXPECT_EQ(second->agent_env("s1"), env);
}

TEST_F(HubFixture, ToolCallsTravelByIdAndChannel) {
  link.open_gate(7);
  auto sink = std::make_shared<CountingSink>();
  hub->register_stream("s", 7, sink);
  auto first = ask("s", "browser_open");
  auto second = ask("s", "browser_read");
  std::vector<wire::event::AgentTool> calls;
  for (int i = 0; i < 2; ++i) {
    auto call = link.event<wire::event::AgentTool>(7);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->session, "s");
    EXPECT_EQ(call->arguments, json::Value(json::Object{{"n", 1}}));
    calls.push_back(*call);
  }
  ASSERT_NE(calls[0].id, calls[1].id);
  // A reply on another channel is dropped; the right one reaches its caller.
  hub->complete_tool_call(calls[0].id, 8, answer("wrong"));
  for (const auto& call : calls) hub->complete_tool_call(call.id, 7, answer(call.tool));
  EXPECT_EQ(first.get(), answer("browser_open"));
  EXPECT_EQ(second.get(), answer("browser_read"));
}

TEST_F(HubFixture, UnansweredCallsGetTheFailureAnswer) {
  // No attach stream for the session: at once.
  EXPECT_EQ(ask("nobody", "t").get(), hook_bridge::tool_failure_answer());
  EXPECT_EQ(json::write(hook_bridge::tool_failure_answer()),
            R"({"isError":true,"content":[{"type":"text","text":"The Tarn desktop did not answer. Check the connection."}]})");
  link.open_gate(7);
  auto sink = std::make_shared<CountingSink>();
  hub->register_stream("s", 7, sink);
  // The desktop never answers: after the wait.
  auto silent = std::async(std::launch::async, [&] {
    return hook_bridge::ask_desktop(hub->routes(), *link.link, "s", "t", json::Object{}, 300ms);
  });
  EXPECT_EQ(silent.get(), hook_bridge::tool_failure_answer());
  // The stream ends while a call waits: at once, long before its wait is up.
  auto waiting = ask("s", "t");
  ASSERT_TRUE(link.event<wire::event::AgentTool>(7));
  ASSERT_TRUE(link.event<wire::event::AgentTool>(7));
  const auto ended = std::chrono::steady_clock::now();
  hub->unregister_stream("s", 7, sink);
  EXPECT_EQ(waiting.get(), hook_bridge::tool_failure_answer());
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 3s);
}

TEST_F(HubFixture, AnOlderStreamEndingLateLeavesTheNewerOne) {
  auto older = std::make_shared<CountingSink>();
  auto newer = std::make_shared<CountingSink>();
  hub->register_stream("s", 7, older);
  hub->register_stream("s", 9, newer);
  hub->unregister_stream("s", 7, older);
  EXPECT_TRUE(hub->hub().route_hook_request("s", {tarn_core::agents::HarnessId::Claude, json::Object{}}));
  EXPECT_EQ(newer->count(), 1);
  EXPECT_EQ(older->count(), 0);
  {
    std::lock_guard lock(hub->routes().mutex);
    EXPECT_EQ(hub->routes().routes.at("s"), 9u);
  }
  hub->unregister_stream("s", 9, newer);
  EXPECT_FALSE(hub->hub().route_hook_request("s", {tarn_core::agents::HarnessId::Claude, json::Object{}}));
}

}  // namespace
}  // namespace tarn_server::host_hub_tests
