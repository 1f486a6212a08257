// The remote terminal reader against the scripted fake server: the hooks and
// tool calls that arrive on a terminal's stream act only for that terminal's
// own session, so a host cannot speak for another terminal through it.

#include "terminal/remote_pty.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "support/temp_env.hpp"

namespace tarn::terminal::remote_pty {
namespace {

namespace agents = tarn_core::agents;
using remote::test_hosts::ShellHost;
using remote::test_hosts::wait_for;

class CountedHooks final : public agents::HookSink {
 public:
  bool deliver(agents::HookEvent) override {
    std::lock_guard lock(mutex_);
    ++count_;
    return true;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  int count_ = 0;
};

class RecordedTools final : public remote::AgentToolRoute {
 public:
  std::expected<tarn_core::json::Value, std::string> route_tool_request(const std::string& session,
                                                                        const std::string& tool,
                                                                        const tarn_core::json::Value&) override {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(session, tool);
    return tarn_core::json::Value("done");
  }
  std::vector<std::pair<std::string, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> calls_;
};

TEST(RemotePty, HooksAndToolCallsOfAnotherSessionAreNotActedOn) {
  ShellHost host;
  host.script("agent-calls\n");
  auto hub = agents::HookHub::start(test_support::make_temp_dir("reader-hub"));
  auto own = std::make_shared<CountedHooks>();
  auto other = std::make_shared<CountedHooks>();
  hub->register_session("main", own);
  hub->register_session("other", other);
  auto tools = std::make_shared<RecordedTools>();
  ReaderContext context;
  context.hub = hub;
  context.tools = [tools] { return tools; };

  auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, context);
  ASSERT_TRUE(session) << session.error();
  // The other session's events come first on the stream: once the own ones
  // have been acted on and no call runs, any taken of the other would show.
  ASSERT_TRUE(wait_for([&] { return own->count() == 1 && !host.logged("reply").empty(); }));
  ASSERT_TRUE(wait_for([&] { return (*session)->tool_calls->load() == 0; }));
  EXPECT_EQ(own->count(), 1) << "the other session's hook is not passed on as this one's";
  EXPECT_EQ(other->count(), 0);
  EXPECT_EQ(tools->calls(), (std::vector<std::pair<std::string, std::string>>{{"main", "tarn_status"}}));
  EXPECT_EQ(host.logged("reply"), std::vector<std::string>{"00000000-0000-4000-8000-0000000000a2 \"done\""});

  (*session)->released = true;
  auto code = (*session)->exit.receive();
  ASSERT_TRUE(code) << "a released session ends with one value";
  EXPECT_FALSE(*code) << "and without an exit code";
  hub->stop();
}

// A host may send hooks of any size a frame holds; the desktop takes no more
// than its hub's socket takes from an agent here.
TEST(RemotePty, AHookLargerThanTheHubTakesIsDropped) {
  for (const auto& [bytes, delivered] : {std::pair{remote::server_connection::kMaxToolArgumentBytes + 1, 0},
                                         std::pair{remote::server_connection::kMaxToolArgumentBytes, 1}}) {
    ShellHost host;
    host.script("agent-calls\nhook-bytes " + std::to_string(bytes) + "\n");
    auto hub = agents::HookHub::start(test_support::make_temp_dir("reader-hub"));
    auto own = std::make_shared<CountedHooks>();
    hub->register_session("main", own);
    ReaderContext context;
    context.hub = hub;
    context.tools = [] { return std::make_shared<RecordedTools>(); };

    auto session = spawn_session_reader(host.slot(), "main", {80, 24}, std::nullopt, context);
    ASSERT_TRUE(session) << session.error();
    // The session's tool call follows its hook on the stream, megabytes
    // through the fake host, which the sanitizers slow a lot under load.
    ASSERT_TRUE(wait_for([&] { return !host.logged("reply").empty(); }, std::chrono::seconds(60))) << bytes;
    EXPECT_EQ(own->count(), delivered) << bytes;
    (*session)->released = true;
    (void)(*session)->exit.receive();
    hub->stop();
  }
}

}  // namespace
}  // namespace tarn::terminal::remote_pty
