// The loopback receiver over real sockets: the status of every request check
// in its order, the size and connection limits, the busy replies, the port
// setting and one receiver per state.

#include "bots/webhooks/webhook_receiver.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bots/connections/webhook_runtime.hpp"
#include "bots/webhooks/delivery_check.hpp"
#include "bots/webhooks/desktop_receiver.hpp"
#include "bots/webhooks/webhook_port.hpp"
#include "bots/webhooks/webhooks_test_support.hpp"
#include "core/log.hpp"
#include "support/loopback_ports.hpp"
#include "support/proc_files.hpp"
#include "support/temp_env.hpp"
#include "support/wait_for.hpp"

namespace tarn::bots::trigger_webhook_receiver {
namespace {

using test_support::Answer;
using test_support::Hook;
using tcp = boost::asio::ip::tcp;

// The profile base supplies what the tests share: a running receiver on `port`, its `state`, the
// stores behind it, and helpers such as connect(), rule(), send() and deliver().
class WebhookReceiver : public test_support::WebhookProfile {};

// Several cases carry more than one defect; the status they expect shows which check comes first.
TEST_F(WebhookReceiver, EveryRequestCheckAnswersItsStatusInOrder) {
  const Hook hook = connect();
  ASSERT_TRUE(hook.timestamped);
  const std::string path = "/hooks/" + hook.id;
  const std::string body = R"({"event_id":"deploy-1"})";
  const std::string stamp = test_support::now_text();
  // The signature covers the timestamp, a dot and the body, so `stamp` and `body` must stay as
  // they are wherever `good` is meant to verify.
  const std::string good = "sha256=" + test_support::SigningReceiver::hmac_hex(hook.secret, stamp + "." + body);
  std::string upper = good;
  // Index 7 is the first character after "sha256=", so the prefix stays valid and only the hex
  // digits change case.
  for (std::size_t i = 7; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
  // Well formed but not connected: it passes the path check and can fail only when the id is
  // looked up.
  const std::string unknown(32, 'a');
  struct Case {
    std::string name;
    std::string method;
    std::string target;
    http::Headers headers;
    long status;
  };
  const http::Headers json{{"Content-Type", "application/json"}};
  // Appends without replacing, so a header listed twice is sent twice, as the two-signature and
  // two-timestamp cases need.
  auto with = [&](http::Headers extra) {
    http::Headers all = json;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The rows follow the order of the checks: path and query, method, content type, signature form,
  // timestamp form, then the lookup of the id and the signature itself. "plain text, unknown id"
  // expects 415 and not 404 because the content type is judged before the id is looked up. The
  // last row passes them all.
  const std::vector<Case> cases = {
      {"not a hook path", "GET", "/status", {}, 404},
      {"31 digits", "POST", "/hooks/" + hook.id.substr(1), with({{"X-Hub-Signature-256", good}}), 404},
      {"a further segment", "POST", path + "/x", with({{"X-Hub-Signature-256", good}}), 404},
      {"an empty query", "POST", path + "?", with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}}), 404},
      {"a query", "POST", path + "?a=1", with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}}), 404},
      {"GET on a hook", "GET", path, {}, 405},
      {"plain text, unknown id", "POST", "/hooks/" + unknown, {{"Content-Type", "text/plain"}}, 415},
      {"no content type", "POST", path, {{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}}, 415},
      {"no signature", "POST", "/hooks/" + unknown, json, 401},
      {"uppercase hex", "POST", path, with({{"X-Hub-Signature-256", upper}, {"X-Tarn-Timestamp", stamp}}), 401},
      {"prefix case", "POST", path,
       with({{"X-Hub-Signature-256", "SHA256=" + good.substr(7)}, {"X-Tarn-Timestamp", stamp}}), 401},
      {"two signatures", "POST", path,
       with({{"X-Hub-Signature-256", good}, {"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}}), 401},
      {"13-digit timestamp, unknown id", "POST", "/hooks/" + unknown,
       with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", "1234567890123"}}), 400},
      {"plus sign", "POST", path, with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", "+" + stamp}}), 400},
      {"two timestamps", "POST", path,
       with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}, {"X-Tarn-Timestamp", stamp}}), 400},
      {"unknown id", "POST", "/hooks/" + unknown, with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}}),
       404},
      {"bad signature", "POST", path,
       with({{"X-Hub-Signature-256", "sha256=" + std::string(64, '0')}, {"X-Tarn-Timestamp", stamp}}), 401},
      {"mixed-case type with charset", "POST", path,
       {{"Content-Type", " Application/JSON ; charset=utf-8"},
        {"X-Hub-Signature-256", good},
        {"X-Tarn-Timestamp", stamp}},
       202},
  };
  for (const Case& c : cases) {
    const Answer answer = send(c.method, c.target, c.headers, c.method == "POST" ? std::optional(body) : std::nullopt);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // Allow belongs to the 405 answer alone, and none of these answers may invite a retry.
    EXPECT_EQ(answer.allow, c.status == 405 ? std::optional<std::string>("POST") : std::nullopt) << c.name;
    EXPECT_FALSE(answer.retry_after) << c.name;
  }
  // Signed correctly over the stamp, the dot and nothing else, so the request gets past the
  // signature and the 400 is about the body.
  const std::string empty_signed =
      "sha256=" + test_support::SigningReceiver::hmac_hex(hook.secret, stamp + ".");
  EXPECT_EQ(send("POST", path, with({{"X-Hub-Signature-256", empty_signed}, {"X-Tarn-Timestamp", stamp}}), "").status,
            400)
      << "an empty body is no JSON object";
  std::string shouting = hook.id;
  for (char& ch : shouting) ch = static_cast<char>(std::toupper(ch));
  // An id made of digits alone does not change in upper case and would simply be found, so the
  // check is skipped for it. Otherwise the head check accepts the upper-case hex, and the 404
  // comes from the lookup.
  if (shouting != hook.id) {
    EXPECT_EQ(send("POST", "/hooks/" + shouting, with({{"X-Hub-Signature-256", good}, {"X-Tarn-Timestamp", stamp}}),
                   body)
                  .status,
              404)
        << "ids are looked up exactly as sent";
  }
}

TEST_F(WebhookReceiver, TheTimestampWindowIsThreeHundredSecondsEitherWay) {
  const Hook hook = connect();
  struct Case {
    std::int64_t shift;
    long status;
  };
  // Numbers the bodies {"n":1}, {"n":2} and so on, so no delivery repeats an earlier one.
  int n = 0;
  // Exactly 300 s ahead stays inside whatever second the receiver reads; 300 s
  // behind could be 301 by then, so the edge is checked against a fixed clock.
  for (const Case& c : {Case{-301, 401}, Case{301, 401}, Case{-299, 202}, Case{299, 202}, Case{300, 202}}) {
    const std::string body = R"({"n":)" + std::to_string(++n) + "}";
    EXPECT_EQ(deliver(hook, body, {}, test_support::now_text(c.shift)).status, c.status) << c.shift;
  }
  constexpr std::int64_t kNow = 1'700'000'000;
  // Both edges are inclusive: a difference of 300 passes and 301 fails, in either direction.
  for (const auto& [sent, passes] : std::initializer_list<std::pair<std::int64_t, bool>>{
           {kNow - 301, false}, {kNow - 300, true}, {kNow, true}, {kNow + 300, true}, {kNow + 301, false}}) {
    EXPECT_EQ(timestamp_in_window(static_cast<std::uint64_t>(sent), kNow), passes)
        << sent - kNow;
  }
  // The two times are one second apart, well inside the window, yet a negative clock must refuse.
  EXPECT_FALSE(timestamp_in_window(0, -1)) << "a clock before the epoch";
  // Signed without any timestamp: a version 2 connection refuses it.
  const std::string body = "{}";
  // A missing timestamp is no fault of form, so the head check lets this request through and the
  // 401 has to come from a later check.
  EXPECT_EQ(send("POST", "/hooks/" + hook.id,
                 {{"Content-Type", "application/json"},
                  {"X-Hub-Signature-256", "sha256=" + test_support::SigningReceiver::hmac_hex(hook.secret, body)}},
                 body)
                .status,
            401);
}

TEST_F(WebhookReceiver, BodiesOverTheLimitGet413AndTheLimitItselfIsRead) {
  const Hook hook = connect();
  // Builds valid JSON of exactly `size` bytes: 8 for the opening, 2 for the closing quote and
  // brace, the rest "x". For 262144 that is 262134 of them. A size under 10 would wrap the
  // subtraction.
  auto padded = [](std::size_t size) {
    const std::string head = R"({"pad":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  // 262144 is kBodyLimit. Both large bodies are well-formed JSON and properly signed, so the one
  // extra byte alone makes the difference.
  EXPECT_EQ(deliver(hook, padded(262144)).status, 202);
  EXPECT_EQ(deliver(hook, padded(262145)).status, 413);
  EXPECT_EQ(deliver(hook, "{}").status, 202) << "the receiver serves on after a refused body";
}

// A raw socket writes `request` and answers everything the receiver sent before it closed.
std::string raw_exchange(std::uint16_t port, const std::string& request) {
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), port});
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  boost::system::error_code error;
  // A failed write does not end the exchange: the next read overwrites `error`, and whatever the
  // receiver had already answered is still returned.
  boost::asio::write(socket, boost::asio::buffer(request), error);
  std::string got;
  char chunk[4096];
  for (;;) {
    const std::size_t n = socket.read_some(boost::asio::buffer(chunk), error);
    // Appended before the error is looked at; a failing read reports 0 bytes, so the end of the
    // stream adds nothing.
    got.append(chunk, n);
    if (error) return got;
  }
}

TEST_F(WebhookReceiver, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string one = "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
  // The path is a well-formed hook path, so the GET fails on its method with 405, which tells this
  // answer from the two 404s. "Connection: close" makes the receiver hang up, which is what ends
  // raw_exchange.
  const std::string last = "GET /hooks/" + std::string(32, 'b') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  // All three requests go out in one write, so the later ones are already sent before the first is
  // answered.
  const std::string got = raw_exchange(port, one + one + last);
  EXPECT_EQ(got.find("HTTP/1.1 404"), 0u);
  // Searching from index 1 skips the first answer, so a hit proves a second 404 on the same
  // connection.
  EXPECT_NE(got.find("HTTP/1.1 404", 1), std::string::npos);
  EXPECT_NE(got.find("HTTP/1.1 405"), std::string::npos);
  EXPECT_NE(got.find("Allow: POST"), std::string::npos);
}

TEST_F(WebhookReceiver, AFifthDeliveryWhileFourAreInTheIntakeGets503) {
  const Hook hook = connect();
  rule(hook.id, {TriggerEventKind::WebhookReceived});
  // Sized before the threads start: each sender writes its own element, so the vector needs no
  // lock and never reallocates.
  std::vector<Answer> answers(5);
  std::vector<std::thread> senders;
  std::atomic<int> done{0};
  {
    // The intake waits for the connections lock, so the first four stay in it.
    std::unique_lock hold(store->file_lock());
    for (int i = 0; i < 5; ++i) {
      senders.emplace_back([&, i] {
        answers[i] = deliver(hook, R"({"event_id":"e)" + std::to_string(i) + R"("})");
        ++done;
      });
    }
    // With the lock held, four deliveries are stuck and cannot answer, so the one that finishes is
    // the one turned away. The lock must be released before the joins below, or the four would
    // never end.
    ASSERT_TRUE(test_support::wait_for([&] { return done.load() == 1; }));
  }
  for (std::thread& sender : senders) sender.join();
  // Which of the five is refused depends on thread timing, so the answers are counted and not
  // looked up by index.
  int busy = 0;
  int fresh = 0;
  for (const Answer& answer : answers) {
    if (answer.status == 503) {
      ++busy;
      EXPECT_EQ(answer.retry_after, "3");
    }
    if (answer.status == 202) ++fresh;
  }
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(fresh, 4);
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 4);
}

TEST_F(WebhookReceiver, AFullQueueRefusesTheDeliveryWhole) {
  const Hook hook = connect();
  const std::string first = rule(hook.id, {TriggerEventKind::WebhookReceived});
  // Inserts `n` active jobs directly, even ones queued and odd ones running, since both states
  // count towards the limits. `from` keeps ids and sequences apart between calls. A failed
  // ASSERT_TRUE leaves just this lambda, not the test.
  auto add_jobs = [&](const std::string& rule_id, int n, int from) {
    auto writer = db();
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(writer.execute("INSERT INTO jobs(id,rule,bot,owner,revision,sequence,event,at,status) "
                                 "VALUES(?1,?2,'ana',?3,'r',?4,'{}',1,?5)",
                                 "job" + std::to_string(from + i), rule_id, ana, from + i,
                                 std::string(i % 2 ? "running" : "queued")));
    }
  };
  // Sixteen active jobs fill the queue of this one rule, while the total stays far below 160.
  add_jobs(first, 16, 0);
  const Answer full = deliver(hook, R"({"event_id":"one"})");
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.retry_after, "3");
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 0) << "neither receipt nor job stays";
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), 16);

  // Finished jobs no longer count, so the rule itself has room again and the next refusal can come
  // only from the total over all rules.
  ASSERT_TRUE(db().execute("UPDATE jobs SET status='succeeded' WHERE rule=?1", first));
  add_jobs("elsewhere", 160, 100);
  EXPECT_EQ(deliver(hook, R"({"event_id":"two"})").status, 503) << "160 active jobs anywhere";
  EXPECT_EQ(count("SELECT count(*) FROM direct_receipts"), 0);
  // Sequence 100 is the first of the 160 jobs added, so failing it leaves 159 active and room for
  // exactly one more.
  ASSERT_TRUE(db().execute("UPDATE jobs SET status='failed' WHERE rule='elsewhere' AND sequence=100"));
  // The same event id was refused above without leaving a receipt; had one stayed, this retry
  // could be taken for a repeat.
  EXPECT_EQ(deliver(hook, R"({"event_id":"two"})").status, 202) << "the sender's retry is processed as new";
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE rule='" + first + "' AND status='queued'"), 1);
}

TEST_F(WebhookReceiver, ThePortSettingRefusesAnythingButOneTo65535) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  // A null text stands for the unset variable and gives the default, unlike the empty string.
  // "99999999999" is more than 32 bits hold, so it checks that parsing stops before the value
  // wraps round to something acceptable.
  for (const Case& c : {Case{nullptr, 47180}, Case{"8080", 8080}, Case{"+8080", 8080}, Case{"65535", 65535},
                        Case{"0", std::nullopt}, Case{"65536", std::nullopt}, Case{"99999999999", std::nullopt},
                        Case{"-1", std::nullopt}, Case{"+", std::nullopt}, Case{"", std::nullopt},
                        Case{"web", std::nullopt}, Case{"80 ", std::nullopt}}) {
    test_support::ScopedEnv env(std::string(kPortVariable), c.text);
    auto port = webhook_port();
    if (c.port) {
      EXPECT_EQ(port, *c.port) << (c.text ? c.text : "unset");
    } else {
      ASSERT_FALSE(port) << c.text;
      EXPECT_EQ(port.error(), kStartFailed);
    }
  }
  // The desktop's start reads the setting each time; a refused one starts nothing.
  auto fresh = std::make_shared<WebhookState>();
  fresh->triggers = triggers;
  fresh->connections = store;
  // Without desktop_runner the start is refused before the port setting matters; the flag is set
  // next so that the following errors come from the port.
  EXPECT_EQ(start_desktop_receiver(fresh).error(), bot_connections::kNoDesktopRunner);
  fresh->desktop_runner = true;
  for (const char* text : {"0", "65536", "letters"}) {
    test_support::ScopedEnv env(std::string(kPortVariable), text);
    EXPECT_EQ(start_desktop_receiver(fresh).error(), kStartFailed) << text;
    EXPECT_FALSE(receiver_port(*fresh));
  }
  // The fixture's own receiver is listening on this port, so the setting is valid and the bind is
  // what fails.
  test_support::ScopedEnv taken(std::string(kPortVariable), std::to_string(port).c_str());
  EXPECT_EQ(start_desktop_receiver(fresh).error(), kStartFailed) << "the port is in use";
}

TEST_F(WebhookReceiver, OneReceiverPerStateUntilItIsDropped) {
  // Asks for port 1 on purpose: the answer must be the port already in use, not the one requested.
  auto again = ensure_receiver(state, 1, admit_all());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, port) << "a running receiver keeps its port";
  EXPECT_EQ(receiver_port(*state), port);
  {
    // The slot's lock guards `receiver`, and receiver_port takes the same lock, so this scope has
    // to end before the next call.
    std::lock_guard hold(state->receiver_slot);
    state->receiver.reset();
  }
  EXPECT_FALSE(receiver_port(*state));
  // A refused connection means that nothing listens there any more.
  EXPECT_TRUE(test_support::wait_for([&] {
    boost::asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect({boost::asio::ip::address_v4::loopback(), port}, error);
    return error == boost::asio::error::connection_refused;
  })) << "dropping the receiver closes its port";
  // Port 0 lets the system choose, so the test can expect a port but not a particular one.
  auto restarted = ensure_receiver(state, 0, admit_all());
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_NE(receiver_port(*state), std::nullopt);
}

TEST_F(WebhookReceiver, AReceiverWhoseStateIsGoneAnswers503) {
  const Hook hook = connect();
  auto orphan = std::make_shared<WebhookState>();
  auto running = start_receiver(orphan, 0, admit_all());
  ASSERT_TRUE(running) << running.error();
  // start_receiver took the state as a weak_ptr, so this drops the last owner while the receiver
  // keeps running.
  orphan.reset();
  const std::uint16_t before = port;
  // deliver() sends to `port`, so the member is pointed at the second receiver for one delivery
  // and put back afterwards.
  port = (*running)->port();
  const Answer answer = deliver(hook, "{}");
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.retry_after, "3");
  port = before;
}

}  // namespace
}  // namespace tarn::bots::trigger_webhook_receiver

namespace tarn::bots::trigger_webhook_receiver {
namespace {

// What the receiver logged, kept for the whole test process (one logger may be installed).
class ReceiverLog final : public tarn_core::log::Logger {
 public:
  bool enabled(tarn_core::log::Level, std::string_view) const override { return true; }
  void log(const tarn_core::log::Record& record) override {
    // The receiver logs from its own thread while the test thread searches, so both sides take the
    // lock.
    std::lock_guard hold(lock_);
    lines_.emplace_back(record.message);
  }
  void flush() override {}
  // Finds `text` anywhere in a line, among all lines kept since the logger was installed,
  // including those of earlier tests in the same process.
  bool said(std::string_view text) {
    std::lock_guard hold(lock_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

ReceiverLog& receiver_log() {
  // Installed once, on first use. set_logger takes ownership, so the raw pointer is fetched before
  // the move.
  static ReceiverLog* installed = [] {
    auto log = std::make_unique<ReceiverLog>();
    ReceiverLog* kept = log.get();
    if (!tarn_core::log::set_logger(std::move(log))) return static_cast<ReceiverLog*>(nullptr);
    // The "accepts connections again" line is logged at info level and would be lost under a
    // stricter maximum.
    tarn_core::log::set_max_level(tarn_core::log::Level::Info);
    return kept;
  }();
  if (!installed) ADD_FAILURE() << "another logger is installed: run this test in a process of its own";
  // Gives callers a valid reference even when installing failed; the test is already marked as
  // failed by then.
  static ReceiverLog unused;
  return installed ? *installed : unused;
}

// Returns once the blank line after the headers has arrived, so it works on a connection that
// stays open; the body may be incomplete. A close, an error or ten seconds of silence also ends
// it, with what was read so far.
std::string read_answer(int fd) {
  timeval limit{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
    got.append(chunk, static_cast<std::size_t>(n));
    if (got.find("\r\n\r\n") != std::string::npos) break;
  }
  return got;
}

TEST_F(WebhookReceiver, ItsListenerAndConnectionsAreClosedOnExec) {
  // Taken before the second receiver starts, so the comparison below is about descriptors opened
  // since then.
  const auto before = test_support::open_descriptors(::getpid());
  auto other = std::make_shared<WebhookState>();
  other->triggers = triggers;
  other->connections = store;
  auto started = ensure_receiver(other, 0, admit_all());
  ASSERT_TRUE(started) << started.error();
  std::vector<int> peers;
  for (int i = 0; i < 3; ++i) {
    peers.push_back(test_support::connect_local(*started));
    ASSERT_GE(peers.back(), 0);
    const std::string request = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(peers.back(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Answered and kept open: the receiver holds its side of each.
    EXPECT_TRUE(read_answer(peers.back()).starts_with("HTTP/1.1 404"));
  }
  EXPECT_EQ(test_support::inheritable_descriptors(before), std::vector<std::string>{});
  for (const int fd : peers) ::close(fd);
}

TEST_F(WebhookReceiver, AFailedAcceptIsLoggedAndTriedAgain) {
  ReceiverLog& log = receiver_log();
  // Created while descriptors are still to be had; connecting it later needs no new one on this
  // side.
  const int sender = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  // Every descriptor under the limit taken: the receiver's accept fails with EMFILE.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Lowers the soft limit to a little above what is open, so that a few duplicates are enough to
  // use it up.
  const rlimit low{static_cast<rlim_t>(test_support::open_descriptors(::getpid()).back() + 16), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  // Each call takes the lowest free number, gaps included, until none is left under the limit.
  for (int fd; (fd = ::fcntl(sender, F_DUPFD_CLOEXEC, 0)) >= 0;) taken.push_back(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes the connection from the listener's backlog, so this succeeds although the
  // receiver cannot accept.
  const bool connected = ::connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const bool told = test_support::wait_for([&] { return log.said("could not accept a connection"); });
  // Descriptors and limit are restored before the two results are judged, so a failed expectation
  // does not leave the process starved for the tests after it.
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(connected) << "the sender waits in the backlog";
  EXPECT_TRUE(told);

  const std::string request = "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(sender, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  EXPECT_TRUE(read_answer(sender).starts_with("HTTP/1.1 404")) << "the waiting sender is served once descriptors are back";
  ::close(sender);
  // Needs no waiting: the receiver logs this line before it serves the connection, and the answer
  // has already been read.
  EXPECT_TRUE(log.said("accepts connections again"));
  EXPECT_EQ(receiver_port(*state), port);
}

TEST_F(WebhookReceiver, AReceiverWhoseListenerBreaksStopsAndSaysSo) {
  ReceiverLog& log = receiver_log();
  // What a program holding the listener could do to it.
  const int listener = test_support::listener_of(port);
  ASSERT_GE(listener, 0);
  // Shutting down a listening socket wakes the receiver's wait. The error that follows belongs
  // neither to a single connection nor to a shortage, so the receiver ends instead of retrying.
  ASSERT_EQ(::shutdown(listener, SHUT_RDWR), 0);
  EXPECT_TRUE(test_support::wait_for([&] { return !receiver_port(*state); }));
  EXPECT_TRUE(test_support::wait_for([&] { return log.said("The local webhook receiver stopped"); }));
  // The stopped receiver still sits in the slot, but ensure_receiver goes by running() and puts a
  // new one in its place.
  auto again = ensure_receiver(state, 0, admit_all());
  ASSERT_TRUE(again) << again.error();
  // Twelve characters cover "HTTP/1.1 404", enough to show that the new receiver really serves.
  EXPECT_EQ(test_support::exchange_raw(*again, "GET /x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                .substr(0, 12),
            "HTTP/1.1 404");
}

}  // namespace
}  // namespace tarn::bots::trigger_webhook_receiver
