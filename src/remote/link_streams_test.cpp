/*
 * Drives the streams of a link against a scripted fake host: credit counting, queues that overflow
 * by count or by bytes, the stream limit, a watch that outlives its link, and tunnels. The link
 * tests mostly follow one path: take a slot from the host, open a link on it, register the sending
 * end of a channel, and read the receiving end. What the far side does is set through
 * `host.script`, and what it saw is read back through `host.logged`. Work on other threads is
 * awaited with `wait_for`, and the link's stream map is read under its mutex.
 */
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
  // The gate starts at its limit, so this credit has no room. Exactly kCreditLimit takes succeed
  // below and the next one times out.
  gate.give();
  for (std::uint32_t i = 0; i < kCreditLimit; ++i) ASSERT_TRUE(gate.take(0ms)) << i;
  EXPECT_FALSE(gate.take(20ms)) << "a full gate ignored the extra credit";

  // The gate is empty now, so only the credit given below can satisfy this take. It does not
  // matter which thread runs first: a credit given early is kept for the waiter.
  auto waiter = std::async(std::launch::async, [&] { return gate.take(10s); });
  gate.give();
  EXPECT_TRUE(waiter.get());

  // Also independent of thread order, since a take on a closed gate fails as well. The credit
  // given after the close shows that closing is final.
  auto closed = std::async(std::launch::async, [&] { return gate.take(10s); });
  gate.close();
  EXPECT_FALSE(closed.get()) << "close wakes the waiter";
  gate.give();
  EXPECT_FALSE(gate.take(0ms));
}

TEST(LinkStreams, ToolErrorResultShape) {
  // Compares the written text, so the order of the keys counts too.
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

  // The receiving end stays open but is not read, so 64 events fill the queue and the flood of 300
  // overruns it.
  auto watch = make_channel<wire::Message>(64);
  auto watch_channel = register_stream(**link, std::move(watch.first), nullptr, QueueMode::Coalescing);
  ASSERT_TRUE(watch_channel);
  ASSERT_TRUE(send_on_channel(**link, *watch_channel, wire::Message{wire::message::WatchSubscribe{"/w"}}));
  // Answers nullopt when the entry is gone. That equals no mode, so a dropped watch stream makes
  // the checks below fail instead of passing.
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
  // Nothing is read before the entry has gone: taking events earlier would free places, and the
  // count would no longer be exactly 32.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock((*link)->state->mutex);
    return !(*link)->state->streams.contains(*terminal_channel);
  }));
  std::vector<wire::Message> got;
  for (;;) {
    auto item = terminal.second.receive_until(Clock::now() + 5s);
    // A queue that is merely empty runs into the deadline and fails the Closed check, so this
    // tells a closed stream from a silent one.
    if (item.status != ReceiveStatus::Item) {
      EXPECT_EQ(item.status, ReceiveStatus::Closed);
      break;
    }
    got.push_back(std::move(*item.item));
  }
  EXPECT_EQ(got.size(), 32u) << "what fit is delivered, then the stream is gone";
  EXPECT_EQ(mode(), QueueMode::Overflowed) << "the watch stream is still there";
  // Disconnected here speaks of the channel, not the link: the abort and the credit sent next
  // still go through on the same link.
  auto after = send_on_channel(**link, *terminal_channel, wire::Message{wire::message::TerminalWrite{"x"}});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::Disconnected);
  EXPECT_TRUE(send_on_channel(**link, *terminal_channel, wire::Message{wire::message::StreamAbort{}}))
      << "an abort may go on any channel";
  EXPECT_TRUE(send_stream_credit(**link, *watch_channel));
}

// A server that ignores its credits and sends output of 1 MiB an event: the
// stream's queue holds what fits into its bytes, not 32 such events, and an
// event larger than the whole queue still gets through alone.
TEST(LinkStreams, AStreamQueueHoldsABoundedNumberOfBytes) {
  // One run: how many output events of what size the host sends, how many reach the reader, and
  // whether the stream gets dropped.
  struct Case {
    long events;
    long bytes;
    std::size_t delivered;
    bool closed;
  };
  // Megabytes of frames under the sanitizers on a small machine take longer
  // than the fast silence limit to cross; a silent link would drop the stream.
  auto timings = test_hosts::fast_timings();
  timings.silence_limit = 20s;
  // Twelve events stay below the 32 places of the queue, so in the first case only the byte limit
  // can close the stream: seven events of 1 MiB fit and the eighth does not. The second case is a
  // single event of 9 MiB, which is taken because the queue is empty.
  for (const Case& c : {Case{12, 1 << 20, 7, true}, Case{1, 9 << 20, 1, false}}) {
    ShellHost host(timings);
    host.script("flood " + std::to_string(c.events) + "\noutput-bytes " + std::to_string(c.bytes) + "\n");
    auto slot = host.slot();
    auto link = connection_for_host(*slot, false);
    ASSERT_TRUE(link);
    auto terminal = make_channel<wire::Message>(32, kStreamQueueBytes);
    auto channel = register_stream(**link, std::move(terminal.first), nullptr, QueueMode::Strict);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(send_on_channel(**link, *channel, wire::Message{wire::message::TerminalAttach{"main", 0, 80, 24}}));
    auto registered = [&] {
      std::lock_guard lock((*link)->state->mutex);
      return (*link)->state->streams.contains(*channel);
    };
    // Nothing is taken until the flood is over, so the queue fills.
    if (c.closed) {
      EXPECT_TRUE(wait_for([&] { return !registered(); })) << "the stream is dropped as overflowed";
    }
    std::size_t delivered = 0;
    // A dropped stream is read until it reports Closed, which also catches surplus events. A
    // stream that stays open must stop at the expected count, or the next receive would wait out
    // its 60 s.
    while (c.closed || delivered < c.delivered) {
      // A 9 MiB event takes its time to cross under the sanitizers on a busy machine.
      auto item = terminal.second.receive_until(Clock::now() + 60s);
      if (item.status != ReceiveStatus::Item) {
        EXPECT_EQ(item.status, ReceiveStatus::Closed);
        break;
      }
      ++delivered;
    }
    EXPECT_EQ(delivered, c.delivered) << c.bytes;
    EXPECT_EQ(registered(), !c.closed);
  }
}

TEST(LinkStreams, AtMostSixtyFourStreams) {
  ShellHost host;
  auto slot = host.slot();
  auto link = connection_for_host(*slot, false);
  ASSERT_TRUE(link);
  // Holds the receiving ends, so the registered channels keep a reader while the limit is tested.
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
  // Giving up one of the 64 channels leaves 63, so the next registration is accepted again.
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
  // The callback runs on the watcher's thread while the test reads the same vector, hence the
  // mutex on both sides.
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
  // Three in all: the event of the first subscription, the mark that everything may have changed
  // while the link was down, and the event of the new subscription. The mark has to come before
  // the new event.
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

// One open tunnel on the echo server, its two pumps on threads of their own.
struct Tunnel {
  std::shared_ptr<Link> link;
  std::shared_ptr<CreditGate> gate;
  std::uint32_t channel = 0;
  ChannelSender<std::string> to_host;
  ChannelReceiver<TunnelItem> from_host;
  std::thread up, down;

  // The channel is registered before TunnelOpen is sent, because a send on an unregistered channel
  // is refused. The gate handed to the registration is the one the upload pump takes from, so
  // credits from the host reach the pump and unregistering wakes it.
  Tunnel(std::shared_ptr<Link> opened, std::uint32_t credits) : link(std::move(opened)) {
    gate = std::make_shared<CreditGate>(credits);
    auto events = make_channel<wire::Message>(32);
    channel = *register_stream(*link, std::move(events.first), gate, QueueMode::Strict);
    EXPECT_TRUE(send_on_channel(*link, channel, wire::Message{wire::message::TunnelOpen{8000}}));
    auto local_up = make_channel<std::string>(4);
    auto local_down = make_channel<TunnelItem>(4);
    to_host = std::move(local_up.first);
    from_host = std::move(local_down.second);
    up = std::thread(tunnel_upload_pump, link, channel, gate, std::move(local_up.second));
    down = std::thread(tunnel_download_pump, link, channel, std::move(events.second), std::move(local_down.first));
  }
  // Both local ends are shut before the joins: a pump may be blocked reading one or writing to the
  // other, and the join would then hang. The joins cannot be left out, since destroying a joinable
  // std::thread terminates the program.
  ~Tunnel() {
    to_host.reset();
    from_host.close();
    up.join();
    down.join();
  }
  // Answers nullopt after 5 s of silence or once the channel is closed, so a missing item fails a
  // comparison and does not hang the test.
  std::optional<TunnelItem> next() {
    auto got = from_host.receive_until(Clock::now() + 5s);
    if (got.status != ReceiveStatus::Item) return std::nullopt;
    return std::move(*got.item);
  }
};

TEST(LinkStreams, TunnelCarriesBytesBothWaysAndCloses) {
  ShellHost host;
  auto link = connection_for_host(*host.slot(), false);
  ASSERT_TRUE(link);
  Tunnel tunnel(*link, 1);
  for (const std::string chunk : {"GET / HTTP/1.1\r\n", "\r\n", "more"}) {
    ASSERT_TRUE(tunnel.to_host.send(chunk));
    EXPECT_EQ(tunnel.next(), std::optional<TunnelItem>(chunk)) << "one credit is enough: each echo grants the next";
  }
  // Each credit is sent after its chunk is handed over, so the last may still be on its way when
  // the third echo has been read.
  ASSERT_TRUE(wait_for([&] { return host.logged("credit").size() == 3; })) << "one streamCredit per chunk handed on";
  // Ending the local side makes the upload pump send tunnelClose. The host answers by closing the
  // tunnel, and the download pump then aborts the stream and reports Closed.
  tunnel.to_host.reset();
  EXPECT_EQ(tunnel.next(), std::optional<TunnelItem>(TunnelEnd::Closed));
  EXPECT_EQ(host.logged("close"), std::vector<std::string>{std::to_string(tunnel.channel)});
  ASSERT_TRUE(wait_for([&] { return host.logged("abort").size() == 1; }));
}

TEST(LinkStreams, TunnelWithoutCreditOrWithAnErrorFails) {
  ShellHost host;
  host.script("no-credit\n");
  auto link = connection_for_host(*host.slot(), false);
  ASSERT_TRUE(link);
  {
    Tunnel tunnel(*link, 1);
    ASSERT_TRUE(tunnel.to_host.send("first"));
    EXPECT_EQ(tunnel.next(), std::optional<TunnelItem>(std::string("first")));
    // The first chunk used the only credit, so this one waits in the upload pump until the credit
    // wait runs out. The host's log therefore holds "first" alone.
    ASSERT_TRUE(tunnel.to_host.send("second"));
    ASSERT_TRUE(wait_for([&] { return !host.logged("abort").empty(); }, 5s))
        << "no credit within the wait aborts the stream";
    EXPECT_EQ(host.logged("up"), std::vector<std::string>{"first"});
    // The abort unregisters the channel, which closes the event queue; the download pump reports
    // that as Failed.
    EXPECT_EQ(tunnel.next(), std::optional<TunnelItem>(TunnelEnd::Failed));
  }
  host.script("tunnel-error\n");
  // A second tunnel on the same link: the aborted stream did not take the link down with it.
  Tunnel tunnel(*link, 1);
  ASSERT_TRUE(tunnel.to_host.send("x"));
  EXPECT_EQ(tunnel.next(), std::optional<TunnelItem>(std::string("x")));
  EXPECT_EQ(tunnel.next(), std::optional<TunnelItem>(TunnelEnd::Failed));
}

}  // namespace
}  // namespace tarn::remote::server_connection
