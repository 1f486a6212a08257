// The receiver's sixteen places over real sockets: a connection that has sent
// almost nothing of its head gives way to a newcomer with a 503, one that is
// past its head keeps its place, and slow senders leave room for deliveries.

#include "bots/webhooks/receiver_connection.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bots/webhooks/webhooks_test_support.hpp"
#include "support/loopback_ports.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kTurnedAway = "HTTP/1.1 503 Service Unavailable\r\nRetry-After: 3\r\n";

void send_text(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// What the receiver sent before it closed, or until 10 s pass.
std::string answer_of(int fd) {
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) got.append(chunk, static_cast<std::size_t>(n));
  return got;
}

class ReceiverPlaces : public test_support::WebhookProfile {
 protected:
  void TearDown() override {
    for (const int fd : open_) ::close(fd);
  }
  int open_connection() {
    const int fd = test_support::connect_local(port);
    EXPECT_GE(fd, 0);
    open_.push_back(fd);
    return fd;
  }

  std::vector<int> open_;
};

TEST_F(ReceiverPlaces, TheHeadThatSentTheFewestBytesForTheLongestGivesWayWithA503) {
  // Sixteen places taken: the oldest has sent part of a head, the rest nothing.
  std::vector<int> held;
  for (std::size_t i = 0; i < kConnectionLimit; ++i) {
    held.push_back(open_connection());
    if (i == 0) send_text(held[0], "POST /hooks/" + std::string(32, 'a') + " HTTP/1.1\r\nX-Pad: " + std::string(80, 'p'));
  }
  const int newcomer = open_connection();
  send_text(newcomer, "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(answer_of(newcomer).starts_with("HTTP/1.1 404")) << "the newcomer is served";
  const std::string gone = answer_of(held[1]);
  EXPECT_TRUE(gone.starts_with(kTurnedAway)) << gone;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i != 1) {
      EXPECT_FALSE(test_support::peer_spoke(held[i])) << i << " keeps its place";
    }
  }
}

TEST_F(ReceiverPlaces, ANewcomerWaitsWhileEveryPlaceIsPastItsHead) {
  // Sixteen heads that passed their checks, each waiting for a body it never gets.
  const std::string head = "POST /hooks/" + std::string(32, 'a') +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\nX-Hub-Signature-256: sha256=" +
                           std::string(64, '0') + "\r\nContent-Length: 10\r\n\r\n";
  std::vector<int> held;
  for (std::size_t i = 0; i < kConnectionLimit; ++i) {
    held.push_back(open_connection());
    send_text(held.back(), head);
  }
  const int newcomer = open_connection();
  send_text(newcomer, "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  // One body arrives: its place is given up, and the newcomer takes it.
  send_text(held[3], "{\"a\":\"bc\"}");
  EXPECT_TRUE(answer_of(held[3]).starts_with("HTTP/1.1 404")) << "an unknown id, once the body is read";
  EXPECT_TRUE(answer_of(newcomer).starts_with("HTTP/1.1 404"));
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (i != 3) {
      EXPECT_FALSE(test_support::peer_spoke(held[i])) << i << " is not turned away past its head";
    }
  }
}

// Connections that send a request head one byte a second, each opened again
// as soon as the receiver closes it; the 503s they were answered are counted.
class SlowSenders {
 public:
  SlowSenders(std::uint16_t port, int count) : port_(port), senders_(static_cast<std::size_t>(count)) {
    for (Sender& sender : senders_) open(sender);
    thread_ = std::thread([this] { run(); });
  }
  ~SlowSenders() {
    const std::uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    for (const Sender& sender : senders_) ::close(sender.fd);
    ::close(stop_);
  }
  SlowSenders(const SlowSenders&) = delete;
  SlowSenders& operator=(const SlowSenders&) = delete;

  int turned_away() const { return turned_away_.load(); }

 private:
  struct Sender {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point next{};
  };

  void open(Sender& sender) {
    if (sender.fd >= 0) ::close(sender.fd);
    sender.fd = test_support::connect_local(port_);
    sender.sent = 0;
    sender.next = Clock::now();
  }

  void run() {
    static constexpr std::string_view kHead = "POST /hooks/0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: x\r\n";
    std::vector<pollfd> watched(senders_.size() + 1);
    for (;;) {
      auto first = Clock::time_point::max();
      for (std::size_t i = 0; i < senders_.size(); ++i) {
        watched[i] = {senders_[i].fd, POLLIN, 0};
        first = std::min(first, senders_[i].next);
      }
      watched.back() = {stop_, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now());
      if (::poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(0, wait.count()))) < 0) continue;
      if (watched.back().revents != 0) return;
      const auto now = Clock::now();
      for (std::size_t i = 0; i < senders_.size(); ++i) {
        Sender& sender = senders_[i];
        if (watched[i].revents != 0 || sender.fd < 0) {
          char answer[256];
          const ssize_t n = sender.fd < 0 ? -1 : ::recv(sender.fd, answer, sizeof answer, MSG_DONTWAIT);
          if (n > 0 && std::string_view(answer, static_cast<std::size_t>(n)).starts_with(kTurnedAway)) ++turned_away_;
          open(sender);
          continue;
        }
        if (sender.next > now) continue;
        const char byte = kHead[sender.sent++ % kHead.size()];
        (void)::send(sender.fd, &byte, 1, MSG_NOSIGNAL);
        sender.next = now + 1s;
      }
    }
  }

  std::uint16_t port_;
  std::vector<Sender> senders_;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> turned_away_{0};
  std::thread thread_;
};

TEST_F(ReceiverPlaces, SignedDeliveriesGetInBesideTwentyFourAndFortySlowSenders) {
  const test_support::Hook hook = connect();
  int sent = 0;
  for (const int count : {24, 40}) {
    SlowSenders slow(port, count);
    // Every sender has been turned away once on average: the places are fought over.
    ASSERT_TRUE(test_support::wait_for([&] { return slow.turned_away() >= count; }, 30s)) << count;
    for (int i = 0; i < 10; ++i) {
      const auto started = Clock::now();
      const test_support::Answer answer = deliver(hook, R"({"event_id":"slow-)" + std::to_string(++sent) + R"("})");
      const auto took = Clock::now() - started;
      EXPECT_EQ(answer.status, 202) << count << " slow senders, delivery " << i;
      EXPECT_LT(took, 5s) << count << " slow senders, delivery " << i;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 20);
}

}  // namespace
}  // namespace tarn::bots::trigger_webhook_receiver
