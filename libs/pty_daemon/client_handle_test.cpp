#include "pty_daemon/client_handle.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "pty_daemon/connection.hpp"

namespace pty_daemon {
namespace {

// A queue writing through to one end of a real socket pair; the test reads the other.
struct Pair {
  int ours = -1;
  int peer = -1;
  Pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    ours = fds[0];
    peer = fds[1];
  }
  ~Pair() {
    if (ours >= 0) ::close(ours);
    ::close(peer);
  }
  // Everything the peer reads until `size` bytes came or nothing more comes within `wait`.
  std::string peer_reads(size_t size, int wait = 2000) const {
    std::string got;
    while (got.size() < size) {
      pollfd fd{peer, POLLIN, 0};
      if (::poll(&fd, 1, wait) != 1) break;
      char buffer[65536];
      const ssize_t n = ::read(peer, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }
};

Line line(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// No writer thread runs: a short line reaches the socket from the thread
// that offered it, and a long one waits for the writer.
TEST(ClientQueue, AShortLineOfferedWhileNothingWaitsGoesOutFromTheSender) {
  Pair pair;
  ClientQueue queue;
  queue.write_through(pair.ours);
  ASSERT_TRUE(queue.offer(line("echo\n")));
  EXPECT_EQ(pair.peer_reads(5), "echo\n");
  EXPECT_TRUE(queue.wait_drained(std::chrono::steady_clock::now()));
  // A write through is done once the offer returns: nothing of the long line came.
  ASSERT_TRUE(queue.offer(line(std::string(kWriteThroughBytes + 1, 'x'))));
  EXPECT_EQ(pair.peer_reads(1, 0), "");
  EXPECT_EQ(queue.take_all().size(), 1u);
}

// The socket has no room: the line the sender could not write goes first,
// before what was offered after it, once the writer runs.
TEST(ClientQueue, WhatTheSocketDidNotTakeGoesOutFirstThroughTheWriter) {
  Pair pair;
  ::fcntl(pair.ours, F_SETFL, ::fcntl(pair.ours, F_GETFL) | O_NONBLOCK);
  std::string filled;
  const std::string block(4096, 'f');
  while (true) {
    const ssize_t n = ::write(pair.ours, block.data(), block.size());
    if (n <= 0) break;
    filled.append(block, 0, static_cast<size_t>(n));
  }
  ::fcntl(pair.ours, F_SETFL, ::fcntl(pair.ours, F_GETFL) & ~O_NONBLOCK);
  auto queue = std::make_shared<ClientQueue>();
  queue->write_through(pair.ours);
  ASSERT_TRUE(queue->offer(line("first\n")));
  ASSERT_TRUE(queue->offer(line("second\n")));
  auto socket = std::make_shared<server::Socket>(pair.ours);
  pair.ours = -1;  // the socket closes it
  std::thread writer(server::client_writer, queue, socket);
  socket.reset();
  const std::string expected = filled + "first\nsecond\n";
  const std::string got = pair.peer_reads(expected.size());
  queue->close();
  writer.join();
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the lines came out of order";
}

}  // namespace
}  // namespace pty_daemon
