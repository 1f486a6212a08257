#include "remote/link_streams.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "remote/fake_host_for_tests.hpp"
#include "remote/remote_request.hpp"

namespace tarn::remote::server_connection {
namespace {

namespace wire = remote_wire;
using namespace std::chrono_literals;
using test_hosts::ShellHost;
using test_hosts::wait_for;
using Kind = ConnectionError::Kind;

TEST(CreditGate, CountsWaitsAndCloses) {
  CreditGate gate(kCreditLimit);
  gate.give();
  for (std::uint32_t i = 0; i < kCreditLimit; ++i) ASSERT_TRUE(gate.take(0ms)) << i;
  EXPECT_FALSE(gate.take(20ms)) << "a full gate ignored the extra credit";

  auto waiter = std::async(std::launch::async, [&] { return gate.take(10s); });
  gate.give();
  EXPECT_TRUE(waiter.get());

  auto closed = std::async(std::launch::async, [&] { return gate.take(10s); });
  gate.close();
  EXPECT_FALSE(closed.get()) << "close wakes the waiter";
  gate.give();
  EXPECT_FALSE(gate.take(0ms));
}

TEST(LinkStreams, ToolErrorResultShape) {
  EXPECT_EQ(tarn_core::json::write(tool_error_result("Too many Tarn tools are in progress.")),
            R"({"isError":true,"content":[{"type":"text","text":"Too many Tarn tools are in progress."}]})");
}

// A burst the reader cannot keep up with: watch events collapse into one
// mark, terminal output closes its stream with the warning.
TEST(LinkStreams, FloodsCoalesceForWatchesAndCloseStrictStreams) {
  ShellHost host;
  host.script("flood 300\n");
  auto slot = host.slot();
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link);

  auto watch = make_channel<wire::Message>(64);
  auto watch_channel = register_stream(**link, std::move(watch.first), nullptr, QueueMode::Coalescing);
  ASSERT_TRUE(watch_channel);
  ASSERT_TRUE(send_on_channel(**link, *watch_channel, wire::Message{wire::message::WatchSubscribe{"/w"}}));
  auto mode = [&] {
    std::lock_guard lock((*link)->state->mutex);
    auto entry = (*link)->state->streams.find(*watch_channel);
    return entry == (*link)->state->streams.end() ? std::optional<QueueMode>() : entry->second.mode;
  };
  ASSERT_TRUE(wait_for([&] { return mode() == QueueMode::Overflowed; }));

  auto terminal = make_channel<wire::Message>(32);
  auto terminal_channel = register_stream(**link, std::move(terminal.first), nullptr, QueueMode::Strict);
  ASSERT_TRUE(terminal_channel);
  ASSERT_TRUE(send_on_channel(**link, *terminal_channel, wire::Message{wire::message::TerminalAttach{"main", 0, 80, 24}}));
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock((*link)->state->mutex);
    return !(*link)->state->streams.contains(*terminal_channel);
  }));
  std::vector<wire::Message> got;
  for (;;) {
    auto item = terminal.second.receive_until(Clock::now() + 5s);
    if (item.status != ReceiveStatus::Item) {
      EXPECT_EQ(item.status, ReceiveStatus::Closed);
      break;
    }
    got.push_back(std::move(*item.item));
  }
  EXPECT_EQ(got.size(), 32u) << "what fit is delivered, then the stream is gone";
  EXPECT_EQ(mode(), QueueMode::Overflowed) << "the watch stream is still there";
  auto after = send_on_channel(**link, *terminal_channel, wire::Message{wire::message::TerminalWrite{"x"}});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::Disconnected);
  EXPECT_TRUE(send_on_channel(**link, *terminal_channel, wire::Message{wire::message::StreamAbort{}}))
      << "an abort may go on any channel";
  EXPECT_TRUE(send_stream_credit(**link, *watch_channel));
}

TEST(LinkStreams, AtMostSixtyFourStreams) {
  ShellHost host;
  auto slot = host.slot();
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link);
  std::vector<ChannelReceiver<wire::Message>> keep;
  for (std::size_t i = 0; i < kMaxStreams; ++i) {
    auto ends = make_channel<wire::Message>(1);
    ASSERT_TRUE(register_stream(**link, std::move(ends.first), nullptr, QueueMode::Strict));
    keep.push_back(std::move(ends.second));
  }
  auto ends = make_channel<wire::Message>(1);
  auto refused = register_stream(**link, std::move(ends.first), nullptr, QueueMode::Strict);
  ASSERT_FALSE(refused);
  EXPECT_EQ(fmt_connection_error(refused.error()), "Tarn Server has too many requests in progress. Try again shortly.");

  auto gate = std::make_shared<CreditGate>(0);
  unregister_stream(**link, 1);
  auto with_gate = register_stream(**link, std::move(ends.first), gate, QueueMode::Strict);
  ASSERT_TRUE(with_gate);
  reset_link(**link);
  EXPECT_FALSE(gate->take(0ms)) << "a reset link closes its gates";
  EXPECT_EQ(keep[1].receive_until(Clock::now() + 1s).status, ReceiveStatus::Closed);
}

TEST(LinkStreams, WatchSubscribesAgainAfterALostLink) {
  ShellHost host;
  auto slot = host.slot();
  std::mutex mutex;
  std::vector<wire::ServerEvent> events;
  auto token = watch_remote_worktree(slot, "/w", [&](const wire::ServerEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return events.size();
  };
  ASSERT_TRUE(wait_for([&] { return count() == 1; }));
  const wire::ServerEvent server_event{wire::event::WatchChanged{{"src"}, false, false}};
  EXPECT_EQ(events[0], server_event);

  // The server goes away at the next request; the watch comes back on its own.
  host.script("drop-first-request\n");
  (void)call_unit(*slot, wire::Request{wire::request::TerminalKill{"main"}});
  ASSERT_TRUE(wait_for([&] { return count() == 3; }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(events[1], (wire::ServerEvent{wire::event::WatchChanged{{}, true, true}}));
    EXPECT_EQ(events[2], server_event);
  }
  EXPECT_EQ(host.logged("start").size(), 2u);
  token.reset();
  ASSERT_TRUE(wait_for([&] { return host.logged("abort").size() == 1; })) << "the stream is aborted once unwatched";
}

}  // namespace
}  // namespace tarn::remote::server_connection
