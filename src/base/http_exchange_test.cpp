#include "base/http_exchange.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/chatgpt_fake.hpp"
#include "support/loopback_http_server.hpp"
#include "support/wait_for.hpp"

namespace tarn::http {
namespace {

using namespace std::chrono_literals;

using test_support::HttpAnswer;
using test_support::LoopbackHttpServer;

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
  std::map<std::string, HttpAnswer> answers{
      {"/one", {.status = 302, .headers = {{"location", "/two"}}, .bytes = "moved"}},
      {"/two", {.status = 301, .headers = {{"location", "/three"}}}},
      {"/three", {.status = 200, .headers = {{"x-last", "yes"}}, .bytes = "arrived"}},
      {"/ftp", {.status = 302, .headers = {{"location", "ftp://127.0.0.1/file"}}}},
      {"/file", {.status = 307, .headers = {{"location", "file:///etc/hostname"}}}},
  };
  LoopbackHttpServer server(answers);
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
    const auto asked = server.requests();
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
  LoopbackHttpServer server({
      {"/slow", {.bytes = std::string(2000, 's'), .trickle = 250ms}},
      {"/steady", {.bytes = std::string(120, 'f'), .trickle = 5ms}},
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
  LoopbackHttpServer server({
      {"/silent", {.bytes = "never sent", .trickle = 300ms, .stall_after = 2}},
      {"/quick", {.bytes = "here"}},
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
  EXPECT_EQ(server.requests(), std::vector<std::string>{"/silent"});

  stop.finish();
  stop.arm();
  const Got next = fetch(quick);
  ASSERT_TRUE(next.head) << next.head.error().detail;
  EXPECT_EQ(next.body, "here");
}

}  // namespace
}  // namespace tarn::http

// The fake services answer over TLS signed by an authority made at test time:
// the test build trusts it while the fake runs, and nothing else does.
TEST(HttpExchange, HttpsToAFakeIsTrustedOnlyThroughTheTestBuildsAuthority) {
  {
    test_support::ChatGptFake fake;
    ASSERT_FALSE(fake.origin().empty()) << "the fake ChatGPT services did not start";
    auto get = [&] {
      tarn::http::Request request{.url = fake.origin() + "/no-such-path", .timeout = std::chrono::seconds(20)};
      request.no_proxy = true;
      return tarn::http::exchange(request, [](const tarn::http::Head&) { return true; },
                                  [](std::string_view) { return true; });
    };
    auto trusted = get();
    ASSERT_TRUE(trusted) << trusted.error().detail;
    EXPECT_EQ(trusted->status, 404);
    test_support::ScopedEnv other("TARN_TEST_CA_FILE", "/etc/ssl/certs/ca-certificates.crt");
    auto untrusted = get();
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().kind, tarn::http::Failure::Kind::Transport);
  }
}
