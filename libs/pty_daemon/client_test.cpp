#include "pty_daemon/client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <variant>

namespace pty_daemon::client {
namespace {

// A connection over one end of a real socket pair; the test keeps the other end.
struct Pair {
  int peer = -1;
  Stream ours;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    ours = std::make_shared<StreamSocket>(fds[0]);
    peer = fds[1];
  }
  ~Pair() { ::close(peer); }
  /// What the peer reads within 2 s: the bytes, "EOF" at the end, "nothing" when it waits on.
  std::string peer_reads() const {
    pollfd fd{peer, POLLIN, 0};
    if (::poll(&fd, 1, 2000) != 1) return "nothing";
    char buffer[64];
    const ssize_t got = ::read(peer, buffer, sizeof buffer);
    return got == 0 ? "EOF" : std::string(buffer, static_cast<size_t>(std::max<ssize_t>(got, 0)));
  }
};

// The reader thread holds the socket too: without the shutdown a one-shot
// exchange left it and the daemon's side of the connection waiting forever.
TEST(DaemonConnection, LettingGoEndsTheConnectionUnlessItsStreamWasMovedOut) {
  {
    Pair pair;
    { DaemonConnection connection{spawn_reader(pair.ours), std::move(pair.ours)}; }
    EXPECT_EQ(pair.peer_reads(), "EOF");
  }
  {
    Pair pair;
    Stream kept;
    {
      DaemonConnection connection{spawn_reader(pair.ours), std::move(pair.ours)};
      kept = std::move(connection.stream);
    }
    ASSERT_EQ(::write(kept->fd(), "hi", 2), 2);
    EXPECT_EQ(pair.peer_reads(), "hi");
  }
}

// Read on the caller's thread, the messages come as the reader thread would
// hand them on: a line that is no message is skipped, a wait ends in
// TimedOut without losing a line that was half there, and nothing is read
// past the fell-behind error.
TEST(MessageReader, ReadsMessagesOnTheCallersThreadAndStopsAtTheCut) {
  Pair pair;
  MessageReader reader(pair.ours);
  const std::string ok = encode_message_line(message::Ok{});
  const std::string half = encode_message_line(message::Output{"s", 1, "ab"});
  const std::string more = "not a message\n" + ok + half.substr(0, 5);
  ASSERT_EQ(::write(pair.peer, more.data(), more.size()), static_cast<ssize_t>(more.size()));
  auto first = reader.receive(std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<Message>(first));
  EXPECT_TRUE(std::holds_alternative<message::Ok>(std::get<Message>(first)));
  EXPECT_TRUE(std::holds_alternative<MessageChannel::TimedOut>(reader.receive(std::chrono::milliseconds(20))));

  const std::string rest = half.substr(5) + encode_message_line(message::Error{std::string(kFellBehind)}) + ok;
  ASSERT_EQ(::write(pair.peer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  auto output = reader.receive(std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<Message>(output));
  const auto* piece = std::get_if<message::Output>(&std::get<Message>(output));
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->data, "ab");
  auto cut = reader.receive(std::chrono::seconds(5));
  ASSERT_TRUE(std::holds_alternative<Message>(cut));
  EXPECT_TRUE(std::holds_alternative<message::Error>(std::get<Message>(cut)));
  EXPECT_TRUE(std::holds_alternative<MessageChannel::Disconnected>(reader.receive(std::chrono::seconds(5))));
}

TEST(MessageReader, TheEndOfTheStreamIsDisconnectedAndLettingGoEndsTheConnection) {
  {
    Pair pair;
    MessageReader reader(pair.ours);
    ::shutdown(pair.peer, SHUT_WR);
    EXPECT_TRUE(std::holds_alternative<MessageChannel::Disconnected>(reader.receive(std::chrono::seconds(5))));
  }
  Pair pair;
  { MessageReader reader(std::move(pair.ours)); }
  EXPECT_EQ(pair.peer_reads(), "EOF");
}

}  // namespace
}  // namespace pty_daemon::client
