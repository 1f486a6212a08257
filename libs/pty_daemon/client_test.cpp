#include "pty_daemon/client.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace pty_daemon::client
