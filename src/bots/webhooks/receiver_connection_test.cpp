// The receiver's sixteen places over real sockets: a connection that has sent
// almost nothing of its head gives way to a newcomer with a 503, one whose
// body comes at a fair rate keeps its place, and slow senders of a head or a
// body leave room for deliveries.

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

// Sends `body` to each of `fds` at `rate` bytes a second, a tenth of a second's share at a time.
void send_paced(const std::vector<int>& fds, std::string_view body, std::size_t rate) {
  const std::size_t share = rate / 10;
  auto next = Clock::now();
  for (std::size_t at = 0; at < body.size(); at += share) {
    std::this_thread::sleep_until(next);
    for (const int fd : fds) send_text(fd, body.substr(at, share));
    next += 100ms;
  }
}

TEST_F(ReceiverPlaces, ANewcomerWaitsWhileEveryPlaceSendsItsBodyAtAFairRate) {
  // Sixteen heads that passed their checks, whose bodies then come at 16 KiB a second for two seconds.
  const std::string body = "{\"a\":\"" + std::string(32768 - 8, 'b') + "\"}";
  const std::string head = "POST /hooks/" + std::string(32, 'a') +
                           " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\nX-Hub-Signature-256: sha256=" +
                           std::string(64, '0') + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  std::vector<int> held;
  for (std::size_t i = 0; i < kConnectionLimit; ++i) {
    held.push_back(open_connection());
    send_text(held.back(), head);
  }
  const int newcomer = open_connection();
  send_text(newcomer, "GET /status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  send_paced(held, body, 16384);
  for (std::size_t i = 0; i < held.size(); ++i) {
    const std::string answer = answer_of(held[i]);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 404")) << i << " keeps its place to an unknown id's answer: " << answer;
  }
  EXPECT_TRUE(answer_of(newcomer).starts_with("HTTP/1.1 404")) << "the newcomer is served once a place is free";
}

// A request head trickled a byte at a time, or a complete and valid head for
// a made-up hook id sent whole, after which its body is trickled.
constexpr std::string_view kSlowHead = "POST /hooks/0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: x\r\n";
constexpr std::string_view kHeadOfSlowBody =
    "POST /hooks/0123456789abcdef0123456789abcdef HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
    "X-Hub-Signature-256: sha256=0000000000000000000000000000000000000000000000000000000000000000\r\n"
    "Content-Length: 1000\r\n\r\n";

// Connections that send `opening` whole and then one byte a second of
// `trickle`, each opened again as soon as the receiver closes it; the 503s
// they were answered are counted.
class SlowSenders {
 public:
  SlowSenders(std::uint16_t port, int count, std::string_view opening, std::string_view trickle)
      : port_(port), opening_(opening), trickle_(trickle), senders_(static_cast<std::size_t>(count)) {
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
    if (sender.fd >= 0 && !opening_.empty()) (void)::send(sender.fd, opening_.data(), opening_.size(), MSG_NOSIGNAL);
    sender.sent = 0;
    sender.next = Clock::now();
  }

  void run() {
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
        const char byte = trickle_[sender.sent++ % trickle_.size()];
        (void)::send(sender.fd, &byte, 1, MSG_NOSIGNAL);
        sender.next = now + 1s;
      }
    }
  }

  std::uint16_t port_;
  std::string_view opening_;
  std::string_view trickle_;
  std::vector<Sender> senders_;
  int stop_ = ::eventfd(0, EFD_CLOEXEC);
  std::atomic<int> turned_away_{0};
  std::thread thread_;
};

TEST_F(ReceiverPlaces, SignedDeliveriesGetInBesideSlowHeadsAndSlowBodies) {
  const test_support::Hook hook = connect();
  const struct {
    const char* what;
    int count;
    std::string_view opening;
    std::string_view trickle;
  } cases[] = {{"slow heads", 24, "", kSlowHead},
               {"slow heads", 40, "", kSlowHead},
               {"slow bodies", 16, kHeadOfSlowBody, "x"},
               {"slow bodies", 40, kHeadOfSlowBody, "x"}};
  int sent = 0;
  for (const auto& c : cases) {
    // Their connections wait in the backlog ahead of the deliveries'.
    SlowSenders slow(port, c.count, c.opening, c.trickle);
    if (static_cast<std::size_t>(c.count) > kConnectionLimit) {
      // Every sender has been turned away once on average: the places are fought over.
      ASSERT_TRUE(test_support::wait_for([&] { return slow.turned_away() >= c.count; }, 30s)) << c.count << " " << c.what;
    }
    for (int i = 0; i < 10; ++i) {
      const auto started = Clock::now();
      const test_support::Answer answer = deliver(hook, R"({"event_id":"slow-)" + std::to_string(++sent) + R"("})");
      const auto took = Clock::now() - started;
      EXPECT_EQ(answer.status, 202) << c.count << " " << c.what << ", delivery " << i;
      EXPECT_LT(took, 5s) << c.count << " " << c.what << ", delivery " << i;
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 40);
}

TEST_F(ReceiverPlaces, AnHonestLargeDeliveryAtAFairRateIsNotTurnedAwayBesideSlowBodies) {
  const test_support::Hook hook = connect();
  SlowSenders slow(port, 40, kHeadOfSlowBody, "x");
  ASSERT_TRUE(test_support::wait_for([&] { return slow.turned_away() >= 40; }, 30s));
  // 200 KB at 20 KB a second, signed as the hook signs.
  const std::string prefix = R"({"event_id":"large","pad":")";
  const std::string body = prefix + std::string(200000 - prefix.size() - 2, 'p') + "\"}";
  std::string head = "POST /hooks/" + hook.id + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                     "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  std::string signed_text = body;
  if (hook.timestamped) {
    const std::string stamp = test_support::now_text();
    head += "X-Tarn-Timestamp: " + stamp + "\r\n";
    signed_text = stamp + "." + body;
  }
  head += "X-Hub-Signature-256: sha256=" + test_support::SigningReceiver::hmac_hex(hook.secret, signed_text) + "\r\n\r\n";
  const int sender = open_connection();
  send_text(sender, head);
  send_paced({sender}, body, 20000);
  const std::string answer = answer_of(sender);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 202")) << answer;
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 1);
}

}  // namespace
}  // namespace tarn::bots::trigger_webhook_receiver
