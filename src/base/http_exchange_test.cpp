#include "base/http_exchange.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "support/wait_for.hpp"

namespace tarn::http {
namespace {

using namespace std::chrono_literals;

/// What the server answers on one path.
struct Answer {
  unsigned status = 200;
  Headers headers;
  std::string body;
  /// When set, the body goes out one byte per this long after the head.
  std::optional<std::chrono::milliseconds> trickle;
  /// When set, this many bytes of the body go out, then nothing more until the client hangs up.
  std::optional<std::size_t> stall_after;
};

/// Answers by path on 127.0.0.1, one request per connection; an unknown path is a 404.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::map<std::string, Answer> answers)
      : answers_(std::move(answers)), acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket wake(io);
    boost::system::error_code ignored;
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }
  /// The paths asked for so far, in order.
  std::vector<std::string> asked() const {
    std::lock_guard hold(lock_);
    return asked_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (!error && !stopping_) answer(socket);
    }
  }

  // Waits up to `pause` for the client's hang-up (the end of its stream).
  static bool hung_up(boost::asio::ip::tcp::socket& socket, std::chrono::milliseconds pause) {
    pollfd hangup{socket.native_handle(), POLLIN, 0};
    return ::poll(&hangup, 1, static_cast<int>(pause.count())) != 0;
  }

  void answer(boost::asio::ip::tcp::socket& socket) {
    namespace bh = boost::beast::http;
    boost::beast::flat_buffer buffer;
    bh::request<bh::string_body> request;
    boost::system::error_code error;
    bh::read(socket, buffer, request, error);
    if (error) return;
    const std::string path(request.target());
    {
      std::lock_guard hold(lock_);
      asked_.push_back(path);
    }
    const auto found = answers_.find(path);
    const Answer answer = found != answers_.end() ? found->second : Answer{.status = 404, .body = "none"};
    bh::response<bh::empty_body> head{static_cast<bh::status>(answer.status), 11};
    head.keep_alive(false);
    for (const auto& [name, value] : answer.headers) head.set(name, value);
    head.content_length(answer.body.size());
    bh::response_serializer<bh::empty_body> serializer(head);
    bh::write_header(socket, serializer, error);
    const std::size_t sending = std::min(answer.body.size(), answer.stall_after.value_or(answer.body.size()));
    for (std::size_t sent = 0; !error && !stopping_ && sent < sending;) {
      if (answer.trickle && hung_up(socket, *answer.trickle)) return;
      const std::size_t n = answer.trickle ? 1 : sending;
      boost::asio::write(socket, boost::asio::buffer(&answer.body[sent], n), error);
      sent += n;
    }
    if (answer.stall_after) {
      while (!error && !stopping_ && !hung_up(socket, 100ms)) continue;
      return;
    }
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  const std::map<std::string, Answer> answers_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_ = false;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;
};

struct Got {
  std::expected<Head, Failure> head;
  std::string body;
};

Got fetch(const Request& request) {
  Got got{std::unexpected(Failure{}), {}};
  got.head = exchange(request, {}, [&](std::string_view bytes) {
    got.body.append(bytes);
    return true;
  });
  return got;
}

TEST(HttpExchange, RedirectsAreFollowedOnlyWhenAskedUpToTheCapAndOnlyToHttp) {
  std::map<std::string, Answer> answers{
      {"/one", {.status = 302, .headers = {{"location", "/two"}}, .body = "moved"}},
      {"/two", {.status = 301, .headers = {{"location", "/three"}}}},
      {"/three", {.status = 200, .headers = {{"x-last", "yes"}}, .body = "arrived"}},
      {"/ftp", {.status = 302, .headers = {{"location", "ftp://127.0.0.1/file"}}}},
      {"/file", {.status = 307, .headers = {{"location", "file:///etc/hostname"}}}},
  };
  LoopbackServer server(answers);
  struct Case {
    std::string_view path;
    long redirects;
    long status;  // 0: the exchange fails with Transport
    std::string_view body;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"/one", 0, 302, "moved", {"/one"}},
      {"/one", 2, 200, "arrived", {"/one", "/two", "/three"}},
      {"/one", 1, 0, "", {"/one", "/two"}},
      {"/ftp", 5, 0, "", {"/ftp"}},
      {"/file", 5, 0, "", {"/file"}},
  };
  std::size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " with " + std::to_string(c.redirects));
    const Got got = fetch({.url = server.url(c.path), .redirects = c.redirects});
    const auto asked = server.asked();
    EXPECT_EQ(std::vector(asked.begin() + static_cast<std::ptrdiff_t>(before), asked.end()), c.asked);
    before = asked.size();
    if (c.status == 0) {
      ASSERT_FALSE(got.head);
      EXPECT_EQ(got.head.error().kind, Failure::Kind::Transport);
      EXPECT_FALSE(got.head.error().detail.empty());
      continue;
    }
    ASSERT_TRUE(got.head) << got.head.error().detail;
    EXPECT_EQ(got.head->status, c.status);
    EXPECT_EQ(got.body, c.body);
    EXPECT_EQ(got.head->length, c.body.size());
    // The head is the last answer's alone.
    EXPECT_EQ(got.head->header("x-last").has_value(), c.status == 200);
    EXPECT_EQ(got.head->header("location").has_value(), c.status != 200);
  }
}

// A server that trickles its answer is given up at the time-out or at the
// slowest rate, whichever the request sets; one above the rate is read whole.
TEST(HttpExchange, ATrickleIsGivenUpAtTheTimeOutOrTheSlowestRate) {
  LoopbackServer server({
      {"/slow", {.body = std::string(2000, 's'), .trickle = 250ms}},
      {"/steady", {.body = std::string(120, 'f'), .trickle = 5ms}},
  });
  struct Case {
    std::string_view path;
    std::chrono::milliseconds timeout;
    std::optional<SlowLimit> slowest;
    std::optional<Failure::Kind> failure;
  };
  const Case cases[] = {
      {"/slow", 1500ms, std::nullopt, Failure::Kind::TimedOut},
      {"/slow", 60s, SlowLimit{.bytes_per_second = 100, .over = 1s}, Failure::Kind::TooSlow},
      {"/steady", 60s, SlowLimit{.bytes_per_second = 10, .over = 1s}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const Request request{.url = server.url(c.path), .timeout = c.timeout, .slowest = c.slowest};
    auto run = std::async(std::launch::async, [&] { return fetch(request); });
    // Well before the trickle would end by itself, more than eight minutes on.
    ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
    const Got got = run.get();
    if (c.failure) {
      ASSERT_FALSE(got.head);
      EXPECT_EQ(got.head.error().kind, *c.failure);
    } else {
      ASSERT_TRUE(got.head) << got.head.error().detail;
      EXPECT_EQ(got.body, std::string(120, 'f'));
    }
  }
}

// A stop from another thread ends an exchange that waits on a silent server,
// and every later one of the same job before it asks anything; a new job runs.
TEST(HttpExchange, AStopFromAnotherThreadEndsAStalledReadAtOnce) {
  // Two bytes a while apart, so that libcurl's own timers of the connect
  // are spent and only the stop can wake the wait for the third.
  LoopbackServer server({
      {"/silent", {.body = "never sent", .trickle = 300ms, .stall_after = 2}},
      {"/quick", {.body = "here"}},
  });
  TransferStop stop;
  stop.stop();  // nothing is armed: changes nothing
  stop.arm();
  const Request silent{.url = server.url("/silent"), .timeout = 120s, .stop = &stop};
  std::atomic<std::size_t> received = 0;
  auto run = std::async(std::launch::async, [&] {
    return exchange(silent, {}, [&](std::string_view bytes) { return (received += bytes.size()) > 0; });
  });
  ASSERT_TRUE(test_support::wait_for([&] { return received.load() == 2; }));
  EXPECT_EQ(run.wait_for(0s), std::future_status::timeout);
  stop.stop();
  ASSERT_EQ(run.wait_for(10s), std::future_status::ready);
  const auto ended = run.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, Failure::Kind::Ended);

  const Request quick{.url = server.url("/quick"), .stop = &stop};
  const Got later = fetch(quick);
  ASSERT_FALSE(later.head);
  EXPECT_EQ(later.head.error().kind, Failure::Kind::Ended);
  EXPECT_EQ(server.asked(), std::vector<std::string>{"/silent"});

  stop.finish();
  stop.arm();
  const Got next = fetch(quick);
  ASSERT_TRUE(next.head) << next.head.error().detail;
  EXPECT_EQ(next.body, "here");
}

}  // namespace
}  // namespace tarn::http
