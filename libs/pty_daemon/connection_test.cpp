#include "pty_daemon/connection.hpp"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "pty_daemon/daemon_test_support.hpp"
#include "pty_daemon/line_reader.hpp"
#include "support/wait_for.hpp"

namespace pty_daemon {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

void write_raw(const client::Stream& stream, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(stream->fd(), bytes.data(), bytes.size());
    ASSERT_GT(wrote, 0) << errno;
    bytes.remove_prefix(static_cast<size_t>(wrote));
  }
}

TEST(Connection, RequestsNestedBeyondTheParserLimitAreRefusedAndTheConnectionStays) {
  LocalDaemon daemon;
  auto stream = client::connect(daemon.folder());
  ASSERT_TRUE(stream) << stream.error().message;
  client::MessageReceiver replies = client::spawn_reader(*stream);
  const std::string lines[] = {
      R"({"type":"list","x":)" + std::string(128, '[') + std::string(128, ']') + "}",  // 129 levels
      std::string(100'000, '['),
  };
  for (const std::string& line : lines) {
    write_raw(*stream, line + "\n");
    auto got = replies.receive(5s);
    auto* message = std::get_if<Message>(&got);
    ASSERT_NE(message, nullptr);
    auto* error = std::get_if<message::Error>(message);
    ASSERT_NE(error, nullptr) << debug_text(*message);
    EXPECT_TRUE(error->message.starts_with("not a request: recursion limit exceeded")) << error->message;
  }
  ASSERT_TRUE(client::write_request(*stream, request::List{}));
  auto got = replies.receive(5s);
  auto* message = std::get_if<Message>(&got);
  ASSERT_NE(message, nullptr);
  EXPECT_TRUE(std::holds_alternative<message::Sessions>(*message)) << debug_text(*message);
}

// A client that stops reading with fewer messages queued than would overflow
// its queue is cut only by the send time-out; a reading client of the same
// session is served throughout.
TEST(Connection, ClientThatNeverReadsIsCutBySendTimeOutWhileAReadingOneIsServed) {
  constexpr size_t kBurst = 600'000;  // well above a socket buffer, in far fewer than 1024 messages
  LocalDaemon daemon;
  Peer reading = connect(daemon.folder());
  auto stuck = client::connect(daemon.folder());
  ASSERT_TRUE(stuck) << stuck.error().message;
  const std::string script = "sleep 0.2; head -c " + std::to_string(kBurst) + " /dev/zero | tr '\\0' x; exec sleep 60";
  reading.send(shell_command("burst", script));
  ASSERT_TRUE(reading.until<message::Created>());
  ASSERT_TRUE(client::write_request(*stuck, request::Attach{"burst"}));
  reading.send(request::Attach{"burst"});

  size_t received = 0;
  const auto deadline = Clock::now() + 30s;
  while (received < kBurst && Clock::now() < deadline) {
    auto message = reading.next(deadline - Clock::now());
    if (!message) break;
    if (auto* s = std::get_if<message::Snapshot>(&*message)) received += s->data.size();
    if (auto* o = std::get_if<message::Output>(&*message)) received += o->data.size();
  }
  EXPECT_EQ(received, kBurst);

  // Without reading, the stuck end sees the daemon hang up.
  pollfd hang_up{(*stuck)->fd(), POLLRDHUP, 0};
  ASSERT_EQ(::poll(&hang_up, 1, 30'000), 1);
  EXPECT_NE(hang_up.revents & (POLLRDHUP | POLLHUP), 0);

  // What reached it is whole messages of a cut stream, without the fell-behind notice.
  LineReader lines((*stuck)->fd());
  size_t stuck_received = 0;
  while (true) {
    auto line = lines.next();
    if (!line || !*line) break;
    auto message = parse_daemon_message(**line);
    if (!message) break;  // the last line may be cut off
    EXPECT_FALSE(std::holds_alternative<message::Error>(*message)) << debug_text(*message);
    if (auto* s = std::get_if<message::Snapshot>(&*message)) stuck_received += s->data.size();
    if (auto* o = std::get_if<message::Output>(&*message)) stuck_received += o->data.size();
  }
  EXPECT_LT(stuck_received, kBurst);

  reading.send(request::List{});
  auto listed = reading.until<message::Sessions>();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->ids, std::vector<std::string>{"burst"});
  reading.send(request::Kill{"burst"});
}

// Under endless output, a client that attaches and never reads has its socket
// full at once: it is cut the send limit after that, however much of the last
// write its socket still took, and from then on it no longer holds back the
// session that a reading viewer watches.
TEST(Connection, ClientThatNeverReadsIsCutWithinTheSendLimitAndStopsHoldingBackTheReader) {
  constexpr size_t kFlowing = 1'000'000;
  // Far more than a session held back by the stuck client can make.
  constexpr size_t kReaderGoesOn = 8'000'000;
  LocalDaemon daemon;
  Peer reading = connect(daemon.folder());
  reading.send(shell_command("flood", "exec tr '\\0' x < /dev/zero"));
  ASSERT_TRUE(reading.until<message::Created>());
  reading.send(request::Attach{"flood"});
  size_t received = 0;
  // Reads for a moment, so the count follows the socket.
  auto read_some = [&] {
    const auto until = Clock::now() + 20ms;
    while (Clock::now() < until) {
      auto message = reading.next(until - Clock::now());
      if (!message) break;
      if (auto* s = std::get_if<message::Snapshot>(&*message)) received += s->data.size();
      if (auto* o = std::get_if<message::Output>(&*message)) received += o->data.size();
    }
  };
  ASSERT_TRUE(test_support::wait_for([&] { return read_some(), received >= kFlowing; }));

  auto stuck = client::connect(daemon.folder());
  ASSERT_TRUE(stuck) << stuck.error().message;
  ASSERT_TRUE(client::write_request(*stuck, request::Attach{"flood"}));
  const auto attached = Clock::now();
  const size_t before = received;
  std::optional<Clock::duration> cut_after;
  std::optional<Clock::duration> reader_on_after;
  auto done = [&] {
    read_some();
    pollfd hang_up{(*stuck)->fd(), POLLRDHUP, 0};
    if (!cut_after && ::poll(&hang_up, 1, 0) == 1) cut_after = Clock::now() - attached;
    if (!reader_on_after && received - before >= kReaderGoesOn) reader_on_after = Clock::now() - attached;
    return cut_after && reader_on_after;
  };
  ASSERT_TRUE(test_support::wait_for(done, 30s)) << "cut: " << cut_after.has_value() << ", the reader got "
                                                  << received - before << " bytes since";
  // The attach itself and filling the socket take a moment on a busy machine.
  EXPECT_LT(*cut_after, server::kSendTimeout + 2s) << std::chrono::duration<double>(*cut_after).count() << " s";
  EXPECT_LT(*reader_on_after, server::kSendTimeout + 4s)
      << std::chrono::duration<double>(*reader_on_after).count() << " s";
  reading.send(request::Kill{"flood"});
}

}  // namespace
}  // namespace pty_daemon

namespace pty_daemon {
namespace {

using namespace testing_support;

// A client that sends far more requests than its queue holds while it reads
// the answers, more slowly than the daemon makes them, gets every answer.
TEST(Connection, PipeliningClientThatReadsIsSlowedNotCut) {
  constexpr int kRequests = 5000;
  LocalDaemon daemon;
  auto stream = client::connect(daemon.folder());
  ASSERT_TRUE(stream) << stream.error().message;
  std::thread sender([&] {
    std::string lines;
    for (int i = 0; i < kRequests; ++i) lines += encode_request_line(request::List{});
    write_raw(*stream, lines);
  });
  // Reads nothing until the answers have piled up: the daemon, its queue full,
  // has stopped taking requests, so what was sent stays unread.
  int unread_requests = -1;
  test_support::wait_for([&] {
    int now = 0;
    ::ioctl((*stream)->fd(), SIOCOUTQ, &now);
    const bool held = now > 0 && now == unread_requests;
    unread_requests = now;
    return held;
  });
  LineReader reader((*stream)->fd());
  int answers = 0;
  std::string last;
  while (answers < kRequests) {
    auto line = reader.next(std::nullopt, Clock::now() + 10s);
    if (!line || !*line) break;
    last = **line;
    if (last != R"({"type":"sessions","ids":[]})") break;
    if (++answers % 500 == 0) std::this_thread::sleep_for(5ms);
  }
  sender.join();
  EXPECT_EQ(answers, kRequests) << last;
}

}  // namespace
}  // namespace pty_daemon
