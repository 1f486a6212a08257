#include "shell/channel_hub.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <deque>

namespace tarn::shell {
namespace {

struct FakeLoop {
  std::deque<std::move_only_function<void()>> tasks;
  MainPoster poster() {
    return [this](std::move_only_function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void drain() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
};

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Splits a batch back into its messages.
std::vector<std::string> messages(const ChannelPoll& poll) {
  gsize size = 0;
  guchar* raw = g_base64_decode(poll.base64.c_str(), &size);
  std::vector<std::string> out;
  for (gsize at = 0; at + 4 <= size;) {
    const std::uint32_t len = raw[at] | raw[at + 1] << 8 | raw[at + 2] << 16 | static_cast<std::uint32_t>(raw[at + 3]) << 24;
    out.emplace_back(reinterpret_cast<char*>(raw) + at + 4, len);
    at += 4 + len;
  }
  g_free(raw);
  return out;
}

struct Polls {
  std::vector<ChannelPoll> answers;
  PollReply reply() {
    return [this](ChannelPoll poll) { answers.push_back(std::move(poll)); };
  }
};

TEST(ChannelHub, MergesQueuedMessagesUpToTheBatchSizeInOrder) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 4 + 3 + 4 + 3, .parked_polls = 4});
  const std::uint32_t id = hub.open(7);
  for (std::string_view m : {"aaa", "bbb", "ccc"}) {
    ASSERT_TRUE(hub.send(id, bytes(m)));
  }
  Polls polls;
  const auto now = Clock::now();
  hub.poll(id, 7, polls.reply(), now);
  hub.poll(id, 7, polls.reply(), now);
  ASSERT_EQ(polls.answers.size(), 2u);
  EXPECT_EQ(messages(polls.answers[0]), (std::vector<std::string>{"aaa", "bbb"}));
  EXPECT_EQ(messages(polls.answers[1]), (std::vector<std::string>{"ccc"}));
  EXPECT_EQ(polls.answers[0].batch, 0u);
  EXPECT_EQ(polls.answers[1].batch, 1u);

  // A message larger than a batch still goes, alone.
  ASSERT_TRUE(hub.send(id, bytes(std::string(100, 'x'))));
  hub.poll(id, 7, polls.reply(), now);
  EXPECT_EQ(messages(polls.answers.at(2)), (std::vector<std::string>{std::string(100, 'x')}));
}

TEST(ChannelHub, ParkedPollWakesOnSendAndIdlesOnExpiry) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024, .parked_polls = 2});
  const std::uint32_t id = hub.open(1);
  Polls polls;
  const auto start = Clock::now();
  hub.poll(id, 1, polls.reply(), start);
  hub.poll(id, 1, polls.reply(), start);
  hub.poll(id, 1, polls.reply(), start);  // one more than allowed: answered Idle at once
  ASSERT_EQ(polls.answers.size(), 1u);
  EXPECT_EQ(polls.answers[0].kind, ChannelPoll::Kind::Idle);

  ASSERT_TRUE(hub.send(id, bytes("hello")));
  EXPECT_EQ(polls.answers.size(), 1u);  // answered on the main loop, not in send
  loop.drain();
  ASSERT_EQ(polls.answers.size(), 2u);
  EXPECT_EQ(polls.answers[1].kind, ChannelPoll::Kind::Data);
  EXPECT_EQ(messages(polls.answers[1]), (std::vector<std::string>{"hello"}));

  hub.expire(start + std::chrono::seconds(1));
  ASSERT_EQ(polls.answers.size(), 3u);
  EXPECT_EQ(polls.answers[2].kind, ChannelPoll::Kind::Idle);
}

TEST(ChannelHub, ClosedAndForeignChannels) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {});
  const std::uint32_t mine = hub.open(1);
  const std::uint32_t other = hub.open(2);
  EXPECT_NE(mine, other);
  Polls polls;
  hub.poll(other, 1, polls.reply(), Clock::now());  // not this view's channel
  hub.poll(mine, 1, polls.reply(), Clock::now());   // parked
  ASSERT_EQ(polls.answers.size(), 1u);
  EXPECT_EQ(polls.answers[0].kind, ChannelPoll::Kind::Closed);

  hub.forget_view(1);  // the page reloaded
  ASSERT_EQ(polls.answers.size(), 2u);
  EXPECT_EQ(polls.answers[1].kind, ChannelPoll::Kind::Closed);
  EXPECT_FALSE(hub.send(mine, bytes("late")));
  EXPECT_TRUE(hub.send(other, bytes("still open")));
  hub.close(other);
  EXPECT_FALSE(hub.send(other, bytes("gone")));
  EXPECT_FALSE(hub.owner(other));
}

}  // namespace
}  // namespace tarn::shell
