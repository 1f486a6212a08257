#include "shell/channel_hub.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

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

struct Pushes {
  std::vector<std::pair<std::uint32_t, ChannelPoll>> answers;
  PushAnswer push(ViewId want) {
    return [this, want](ViewId view, std::uint32_t channel, ChannelPoll poll) {
      EXPECT_EQ(view, want);
      answers.emplace_back(channel, std::move(poll));
    };
  }
};

// A channel whose polls all expired holds none while quiet: its next batch is
// pushed, and from then on polls take the rest again.
TEST(ChannelHub, ChannelLeftWithoutPollsPushesItsNextAnswer) {
  FakeLoop loop;
  Pushes pushes;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024}, nullptr, pushes.push(3));
  const std::uint32_t id = hub.open(3);
  const std::uint32_t busy = hub.open(3);
  Polls polls;
  hub.poll(id, 3, polls.reply(), Clock::now());
  hub.poll(id, 3, polls.reply(), Clock::now());
  hub.expire(Clock::time_point::max());
  ASSERT_EQ(polls.answers.size(), 2u);
  EXPECT_EQ(polls.answers[1].kind, ChannelPoll::Kind::Idle);

  ASSERT_TRUE(hub.send(id, bytes("echo")));
  // A channel whose page was between polls was told nothing: it is not resting.
  ASSERT_TRUE(hub.send(busy, bytes("later")));
  loop.drain();
  ASSERT_EQ(pushes.answers.size(), 1u);
  EXPECT_EQ(pushes.answers[0].first, id);
  EXPECT_EQ(pushes.answers[0].second.kind, ChannelPoll::Kind::Data);
  EXPECT_EQ(pushes.answers[0].second.batch, 0u);
  EXPECT_EQ(messages(pushes.answers[0].second), std::vector<std::string>{"echo"});

  // One push wakes the page; what follows waits for its polls.
  ASSERT_TRUE(hub.send(id, bytes("more")));
  loop.drain();
  EXPECT_EQ(pushes.answers.size(), 1u);
  hub.poll(id, 3, polls.reply(), Clock::now());
  ASSERT_EQ(polls.answers.size(), 3u);
  EXPECT_EQ(polls.answers[2].batch, 1u);
  EXPECT_EQ(messages(polls.answers[2]), std::vector<std::string>{"more"});
  hub.poll(busy, 3, polls.reply(), Clock::now());
  EXPECT_EQ(messages(polls.answers.at(3)), std::vector<std::string>{"later"});

  // A page that polls again is no longer resting; one that rests hears of the end by push.
  hub.poll(id, 3, polls.reply(), Clock::now());
  hub.expire(Clock::time_point::max());
  hub.poll(id, 3, polls.reply(), Clock::now());
  ASSERT_TRUE(hub.send(id, bytes("polled")));
  loop.drain();
  EXPECT_EQ(pushes.answers.size(), 1u);
  EXPECT_EQ(messages(polls.answers.back()), std::vector<std::string>{"polled"});
  hub.poll(id, 3, polls.reply(), Clock::now());
  hub.expire(Clock::time_point::max());
  hub.close(id);
  ASSERT_EQ(pushes.answers.size(), 2u);
  EXPECT_EQ(pushes.answers[1].second.kind, ChannelPoll::Kind::Closed);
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


TEST(ChannelHub, Base64MatchesGlib) {
  std::string bytes;
  for (int length = 0; length < 70; ++length) {
    gchar* expected = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    EXPECT_EQ(encode_base64(bytes), expected) << length;
    g_free(expected);
    bytes.push_back(static_cast<char>(length * 37 + 255));
  }
}

// The first output after a quiet spell goes to the immediate poster (an echo
// must not wait to merge); output right after an answer goes to the delayed one.
TEST(ChannelHub, OutputAfterQuietLeavesAtOnceWhileBusyOutputWaitsToMerge) {
  struct Case {
    std::chrono::milliseconds quiet_gap;
    bool second_at_once;
  };
  for (const Case c : {Case{std::chrono::hours(1), false}, Case{std::chrono::milliseconds(0), true}}) {
    FakeLoop later;
    FakeLoop now;
    ChannelHub hub(later.poster(), {.quiet_gap = c.quiet_gap}, now.poster());
    const std::uint32_t id = hub.open(1);
    Polls polls;
    hub.poll(id, 1, polls.reply(), Clock::now());
    ASSERT_TRUE(hub.send(id, bytes("a")));
    EXPECT_TRUE(later.tasks.empty());
    ASSERT_EQ(now.tasks.size(), 1u);
    now.drain();
    ASSERT_EQ(polls.answers.size(), 1u);
    EXPECT_EQ(messages(polls.answers[0]), std::vector<std::string>{"a"});

    hub.poll(id, 1, polls.reply(), Clock::now());
    ASSERT_TRUE(hub.send(id, bytes("b")));
    EXPECT_EQ(now.tasks.size(), c.second_at_once ? 1u : 0u);
    EXPECT_EQ(later.tasks.size(), c.second_at_once ? 0u : 1u);
    now.drain();
    later.drain();
    ASSERT_EQ(polls.answers.size(), 2u);
    EXPECT_EQ(messages(polls.answers[1]), std::vector<std::string>{"b"});
  }
}

TEST(ChannelHub, OldestParkedPollIsTheEarliestOfAnyChannel) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {});
  const std::uint32_t a = hub.open(1);
  const std::uint32_t b = hub.open(1);
  EXPECT_FALSE(hub.oldest_parked());
  Polls polls;
  const auto t0 = Clock::now();
  hub.poll(b, 1, polls.reply(), t0 + std::chrono::seconds(1));
  hub.poll(a, 1, polls.reply(), t0);
  hub.poll(a, 1, polls.reply(), t0 + std::chrono::seconds(2));
  EXPECT_EQ(hub.oldest_parked(), t0);
  hub.expire(Clock::time_point::max());
  EXPECT_EQ(polls.answers.size(), 3u);
  EXPECT_FALSE(hub.oldest_parked());
}

// A sender thread far ahead of the page: every message arrives once and in
// order while the sender keeps waiting on the small limit.
TEST(ChannelHub, FastSenderKeepsOrderWithoutLoss) {
  FakeLoop loop;
  std::mutex tasks_mutex;
  MainPoster post = [&](std::move_only_function<void()> task) {
    std::lock_guard lock(tasks_mutex);
    loop.tasks.push_back(std::move(task));
  };
  constexpr std::size_t kLimit = 64 * 1024;
  ChannelHub hub(post, {.batch_bytes = 16 * 1024, .parked_polls = 4, .queue_limit = kLimit}, post);
  const std::uint32_t id = hub.open(1);
  constexpr std::uint32_t kMessages = 4000;
  std::atomic<bool> sent_all{false};
  std::thread sender([&] {
    std::vector<std::uint8_t> message;
    for (std::uint32_t seq = 0; seq < kMessages; ++seq) {
      message.assign(4 + seq % 3000, static_cast<std::uint8_t>(seq));
      for (int i = 0; i < 4; ++i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seq >> (8 * i));
      }
      ASSERT_TRUE(hub.send_waiting(id, message));
    }
    sent_all = true;
  });

  std::map<std::uint32_t, ChannelPoll> early;
  std::uint32_t next_batch = 0;
  std::uint32_t next_seq = 0;
  Polls polls;
  while (next_seq < kMessages) {
    hub.poll(id, 1, polls.reply(), Clock::now());
    {
      std::deque<std::move_only_function<void()>> tasks;
      {
        std::lock_guard lock(tasks_mutex);
        tasks.swap(loop.tasks);
      }
      for (auto& task : tasks) {
        task();
      }
    }
    for (ChannelPoll& answer : polls.answers) {
      if (answer.kind == ChannelPoll::Kind::Data) {
        early.emplace(answer.batch, std::move(answer));
      }
    }
    polls.answers.clear();
    for (auto found = early.find(next_batch); found != early.end(); found = early.find(next_batch)) {
      for (const std::string& message : messages(found->second)) {
        ASSERT_GE(message.size(), 4u);
        const std::uint32_t seq = static_cast<unsigned char>(message[0]) | static_cast<unsigned char>(message[1]) << 8 |
                                  static_cast<unsigned char>(message[2]) << 16 |
                                  static_cast<std::uint32_t>(static_cast<unsigned char>(message[3])) << 24;
        ASSERT_EQ(seq, next_seq);
        ASSERT_EQ(message.size(), 4 + seq % 3000);
        ++next_seq;
      }
      early.erase(found);
      ++next_batch;
    }
    if (!sent_all) {
      std::this_thread::yield();
    }
  }
  sender.join();
  EXPECT_TRUE(early.empty());
}

TEST(ChannelHub, ClosingWakesAWaitingSender) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024, .parked_polls = 4, .queue_limit = 1024});
  const std::uint32_t id = hub.open(1);
  std::atomic<int> refused{0};
  std::thread sender([&] {
    const std::vector<std::uint8_t> message(600, 'x');
    for (int i = 0; i < 10; ++i) {
      if (!hub.send_waiting(id, message)) {
        ++refused;
        return;
      }
    }
  });
  // The page never reads; the sender waits until the channel ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  hub.close(id);
  sender.join();
  EXPECT_EQ(refused.load(), 1);
}

// Terminal output must keep flowing out of the daemon: a page far behind gets
// its channel ended (and attaches again) instead of holding the sender up.
TEST(ChannelHub, OverflowEndsTheChannelWithoutWaiting) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024, .parked_polls = 4, .queue_limit = 4096});
  const std::uint32_t id = hub.open(1);
  const std::vector<std::uint8_t> message(600, 'x');
  int accepted = 0;
  while (hub.send(id, message)) {
    ++accepted;
    ASSERT_LT(accepted, 100);
  }
  EXPECT_GE(accepted, 5);
  EXPECT_FALSE(hub.send(id, message));
  loop.drain();
  Polls polls;
  hub.poll(id, 1, polls.reply(), Clock::now());
  ASSERT_EQ(polls.answers.size(), 1u);
  EXPECT_EQ(polls.answers[0].kind, ChannelPoll::Kind::Closed);
}

// A page far behind a sender that has gone quiet (a flood that ended) draws
// anew from a snapshot at its next poll rather than draw all that waits; one
// a little behind, or behind a sender still busy, is answered as before.
TEST(ChannelHub, APageFarBehindAQuietSenderIsEndedAtItsNextPoll) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024, .parked_polls = 4, .queue_limit = 1 << 20,
                                 .catch_up_bytes = 4096, .quiet_end = std::chrono::milliseconds(50)});
  const std::uint32_t near = hub.open(1);
  const std::uint32_t far = hub.open(1);
  const std::vector<std::uint8_t> message(600, 'x');
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hub.send(near, message));
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(hub.send(far, message));
  const auto quiet = Clock::now() + std::chrono::seconds(1);
  Polls polls;
  hub.poll(far, 1, polls.reply(), Clock::now());
  hub.poll(near, 1, polls.reply(), quiet);
  hub.poll(far, 1, polls.reply(), quiet);
  ASSERT_EQ(polls.answers.size(), 3u);
  EXPECT_EQ(polls.answers[0].kind, ChannelPoll::Kind::Data) << "the sender is still busy";
  EXPECT_EQ(polls.answers[1].kind, ChannelPoll::Kind::Data) << "a little behind";
  EXPECT_EQ(polls.answers[2].kind, ChannelPoll::Kind::Closed);
  EXPECT_FALSE(hub.send(far, message)) << "the channel is gone";
  EXPECT_TRUE(hub.send(near, message));
}

// A sender that waits for room needs every message to arrive: however slow
// the page, and however far behind once the sender is done, its channel is
// never ended for catching up.
TEST(ChannelHub, AChannelWhoseSenderWaitsForRoomNeverEndsToCatchUp) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024, .parked_polls = 4, .queue_limit = 8192, .pace_bytes = 3000,
                                 .catch_up_bytes = 2048, .quiet_end = std::chrono::milliseconds(5)});
  for (const bool paced : {false, true}) {
    const std::uint32_t id = hub.open(1);
    constexpr int kMessages = 40;
    std::atomic<bool> refused{false};
    std::thread sender([&] {
      for (int i = 0; i < kMessages && !refused; ++i) {
        const std::vector<std::uint8_t> message(600, static_cast<std::uint8_t>('a' + i % 26));
        if (paced) {
          // Asks past the pace, as a host terminal's burst does.
          if (i % 8 == 7) (void)hub.await_room(id, std::chrono::seconds(5));
          if (!hub.send(id, message)) refused = true;
        } else if (!hub.send_waiting(id, message)) {
          refused = true;
        }
      }
    });
    std::size_t got = 0;
    // A lost message fails the test instead of hanging it.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (got < kMessages && !refused && Clock::now() < deadline) {
      Polls polls;
      hub.poll(id, 1, polls.reply(), Clock::now());
      loop.drain();
      for (const auto& answer : polls.answers) {
        if (answer.kind == ChannelPoll::Kind::Closed) refused = true;
        if (answer.kind == ChannelPoll::Kind::Data) got += messages(answer).size();
      }
      hub.expire(Clock::now() + std::chrono::seconds(1));
      // A page slow to draw: longer between polls than a quiet sender is given.
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    const bool ended = refused;
    hub.close(id);  // lets a sender still waiting for room go
    sender.join();
    EXPECT_FALSE(ended) << (paced ? "paced" : "waiting") << ": the channel ended";
    EXPECT_EQ(got, static_cast<std::size_t>(kMessages)) << (paced ? "paced" : "waiting");
  }
}

// A sender whose source can wait (a host terminal) asks for room before
// each message: however slowly the page polls, the channel never ends and
// every message arrives once, in order.
TEST(ChannelHub, APacedSenderWaitsForRoomAndNeverEndsTheChannel) {
  FakeLoop loop;
  ChannelHub hub(loop.poster(), {.batch_bytes = 1024, .parked_polls = 4, .queue_limit = 4096, .pace_bytes = 2048});
  const std::uint32_t id = hub.open(1);
  constexpr int kMessages = 40;
  std::atomic<bool> refused{false};
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) {
      while (!hub.await_room(id, std::chrono::milliseconds(10))) {
      }
      std::vector<std::uint8_t> message(600, static_cast<std::uint8_t>('a' + i % 26));
      if (!hub.send(id, message)) refused = true;
    }
  });
  std::vector<std::string> got;
  // A lost message fails the test instead of hanging it.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (got.size() < kMessages && !refused && Clock::now() < deadline) {
    Polls polls;
    hub.poll(id, 1, polls.reply(), Clock::now());
    loop.drain();
    for (const auto& answer : polls.answers) {
      if (answer.kind != ChannelPoll::Kind::Data) {
        refused = true;
        continue;
      }
      for (auto& message : messages(answer)) got.push_back(std::move(message));
    }
    hub.expire(Clock::now() + std::chrono::seconds(1));
    // A page that takes its time between polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool ended = refused;
  hub.close(id);  // lets a sender still waiting for room go
  sender.join();
  EXPECT_FALSE(ended) << "the channel ended";
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(got[i], std::string(600, static_cast<char>('a' + i % 26)));
}

}  // namespace
}  // namespace tarn::shell
