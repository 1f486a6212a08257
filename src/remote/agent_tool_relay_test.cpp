/*
 * Drives the tool relay against a fake SSH host, with `HeldRoute` standing in for the hub. A call
 * goes through `start_agent_tool`; if admitted, it runs on a detached thread, blocks in the route
 * until `release` lets it go, and its answer shows up in the host's reply log. Since that happens
 * on other threads, the tests poll with `wait_for` before they look at replies or counts.
 */
#include "remote/agent_tool_relay.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "remote/link_streams.hpp"

namespace tarn::remote::server_connection {
namespace {

namespace wire = remote_wire;
using test_hosts::ShellHost;
using test_hosts::wait_for;
using tarn_core::json::Value;

// Stands where the hook hub is: records each call and holds it until let go.
class HeldRoute final : public AgentToolRoute {
 public:
  std::expected<Value, std::string> route_tool_request(const std::string& session, const std::string& tool,
                                                       const Value&) override {
    std::unique_lock lock(mutex_);
    // Recorded before the wait, so `calls()` also counts calls that are still held.
    calls_.push_back(session + " " + tool);
    changed_.notify_all();
    // `released_` is a stock of permits, and each call takes one. Permits given beforehand are
    // kept, so a later call passes without blocking.
    changed_.wait(lock, [&] { return released_ > 0; });
    --released_;
    if (tool == "tarn_missing") return std::unexpected(std::string("404 Not Found"));
    return Value("done");
  }
  void release(int count) {
    std::lock_guard lock(mutex_);
    released_ += count;
    // One release can free several held calls, so waking a single waiter would not do.
    changed_.notify_all();
  }
  std::size_t calls() {
    std::lock_guard lock(mutex_);
    return calls_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  int released_ = 0;
};

struct Relay {
  ShellHost host;
  std::shared_ptr<Link> link;
  std::uint32_t channel = 0;
  ChannelReceiver<wire::Message> events;
  std::shared_ptr<HeldRoute> route = std::make_shared<HeldRoute>();
  std::shared_ptr<std::atomic<std::uint32_t>> running = std::make_shared<std::atomic<std::uint32_t>>(0);

  Relay() {
    link = *connection_for_host(*host.slot(), false);
    auto ends = make_channel<wire::Message>(32);
    channel = *register_stream(*link, std::move(ends.first), nullptr, QueueMode::Strict);
    events = std::move(ends.second);
  }
  // Frees calls still held when a test ends; the limit test leaves eight. Their detached threads
  // share ownership of the route, so they would otherwise wait on it for good.
  ~Relay() { route->release(100); }
  wire::Uuid call(const std::string& tool, int n, Value arguments = Value()) {
    const wire::Uuid id = wire::random_uuid();
    start_agent_tool(AgentToolCall{tool, "agent-" + std::to_string(n), std::move(arguments), id, channel}, route, link,
                     running);
    // The id opens the matching line in the reply log, which lets a test tell which call was
    // answered.
    return id;
  }
  std::vector<std::string> replies() { return host.logged("reply"); }
};

TEST(AgentToolRelay, OnlyTarnAndBrowserToolsReachTheHub) {
  Relay relay;
  const auto other = relay.call("shell_exec", 1);
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 1; }));
  EXPECT_EQ(relay.replies()[0], wire::uuid_text(other) +
                                    R"( {"isError":true,"content":[{"type":"text","text":"This tool is unavailable to agent terminals."}]})");
  EXPECT_EQ(relay.route->calls(), 0u);

  // Two permits in advance, for the two calls that follow.
  relay.route->release(2);
  const auto member = relay.call("tarn_member_add", 2);
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 2; }));
  EXPECT_EQ(relay.replies()[1], wire::uuid_text(member) + R"( "done")");
  const auto missing = relay.call("tarn_missing", 3);
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 3; }));
  EXPECT_EQ(relay.replies()[2], wire::uuid_text(missing) +
                                    R"( {"isError":true,"content":[{"type":"text","text":"404 Not Found"}]})");
  // No wait is needed: the relay lowers the counter before it sends the reply, and the reply has
  // been seen.
  EXPECT_EQ(relay.running->load(), 0u);
}

TEST(AgentToolRelay, NinthCallAtOnceIsRefusedUntilOneFinishes) {
  Relay relay;
  for (int i = 0; i < 8; ++i) relay.call("browser_open", i);
  ASSERT_TRUE(wait_for([&] { return relay.route->calls() == 8; }));
  const auto ninth = relay.call("browser_open", 9);
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 1; }));
  EXPECT_EQ(relay.replies()[0], wire::uuid_text(ninth) +
                                    R"( {"isError":true,"content":[{"type":"text","text":"Too many Tarn tools are in progress."}]})");
  // The refused ninth call raised the counter to 9 and took it back to 8, so a refusal does not
  // use up a slot.
  EXPECT_EQ(relay.running->load(), 8u);

  relay.route->release(1);
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 2 && relay.running->load() == 7; }));
  relay.call("browser_open", 10);
  ASSERT_TRUE(wait_for([&] { return relay.route->calls() == 9; })) << "the next call is relayed";
}

TEST(AgentToolRelay, ArgumentsOverTheHubBodyLimitAreRefusedWithoutReachingIt) {
  Relay relay;
  // A string's JSON text is the string and its two quotes.
  const auto over = relay.call("tarn_member_add", 1, Value(std::string(kMaxToolArgumentBytes - 1, 'x')));
  // The limit is 1,048,576 bytes: limit minus 1 characters plus two quotes make 1,048,577, one too
  // many.
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 1; }));
  EXPECT_EQ(relay.replies()[0], wire::uuid_text(over) +
                                    R"( {"isError":true,"content":[{"type":"text","text":"400 Bad Request"}]})");
  EXPECT_EQ(relay.route->calls(), 0u);
  // Oversized arguments are turned away before the counter is raised.
  EXPECT_EQ(relay.running->load(), 0u);

  relay.route->release(1);
  // Two characters short of the limit plus the quotes is exactly 1,048,576, which is still
  // accepted.
  const auto within = relay.call("tarn_member_add", 2, Value(std::string(kMaxToolArgumentBytes - 2, 'x')));
  ASSERT_TRUE(wait_for([&] { return relay.replies().size() == 2; }));
  EXPECT_EQ(relay.replies()[1], wire::uuid_text(within) + R"( "done")");
  EXPECT_EQ(relay.route->calls(), 1u);
}

}  // namespace
}  // namespace tarn::remote::server_connection
