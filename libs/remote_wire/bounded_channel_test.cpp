#include "remote_wire/bounded_channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace remote_wire {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bytes bound a queue as its count does: a full one refuses or makes the
// sender wait until the receiver has taken enough, and an item heavier than
// the whole bound still passes alone.
TEST(BoundedChannel, BytesBoundTheQueueAndOneItemAlwaysFits) {
  auto ends = make_channel<std::string>(8, 10);
  ChannelSender<std::string>& sender = ends.first;
  ChannelReceiver<std::string>& receiver = ends.second;
  EXPECT_EQ(sender.try_send("aaaaaa", 6), SendResult::Sent);
  EXPECT_EQ(sender.try_send("bbbb", 4), SendResult::Sent);
  EXPECT_EQ(sender.try_send("c", 1), SendResult::Full) << "10 bytes are held";

  auto waiting = std::async(std::launch::async, [&sender] { return sender.send("dddddd", 6); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout) << "no room for 6 more bytes yet";
  EXPECT_EQ(*receiver.receive(), "aaaaaa");
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(*receiver.receive(), "bbbb");
  EXPECT_EQ(*receiver.receive(), "dddddd");

  EXPECT_EQ(sender.try_send(std::string(50, 'e'), 50), SendResult::Sent) << "an empty queue takes any item";
  EXPECT_EQ(sender.try_send("f", 1), SendResult::Full);
  EXPECT_EQ(receiver.receive_until(Clock::now() + 1s).item->size(), 50u);
  EXPECT_EQ(sender.try_send("f", 1), SendResult::Sent);
}

}  // namespace
}  // namespace remote_wire
