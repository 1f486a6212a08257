#pragma once
// One daemon connection's outgoing side: a bounded queue of encoded lines that
// every sender offers to without waiting, and the fell-behind flag.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pty_daemon/protocol.hpp"

namespace pty_daemon {

/// Messages a client may have waiting before it is cut.
inline constexpr size_t kClientQueueCapacity = 1024;

using Line = std::shared_ptr<const std::string>;

/// The queue shared by the senders and the connection's writer thread.
class ClientQueue {
 public:
  explicit ClientQueue(size_t capacity = kClientQueueCapacity) : capacity_(capacity) {}

  /// Offers a line without waiting; false (and the queue closed, with the
  /// fell-behind flag set when it was full) when the line was dropped.
  bool offer(Line line);

  /// Takes the sending side out: no later offer succeeds.
  void close();

  /// The writer's side: waits for lines and takes every waiting one; empty once
  /// the queue is closed and drained.
  std::vector<Line> take_all();

  /// The writer has gone: later offers fail and close the queue.
  void receiver_gone();

  bool fell_behind() const { return fell_behind_.load(); }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Line> lines_;
  bool open_ = true;
  bool receiver_gone_ = false;
  std::atomic<bool> fell_behind_{false};
};

/// Held by the connection's reader and by every session that streams to the
/// client; the queue closes when the last holder lets go.
class ClientHandle {
 public:
  explicit ClientHandle(std::shared_ptr<ClientQueue> queue) : queue_(std::move(queue)) {}
  ~ClientHandle() { queue_->close(); }
  ClientHandle(const ClientHandle&) = delete;
  ClientHandle& operator=(const ClientHandle&) = delete;

  ClientQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<ClientQueue> queue_;
};

namespace server {

/// Queues one message for the client; true when queued, false when dropped.
/// Never blocks on the client.
bool send_to_client(ClientHandle& client, const Message& message);

/// Queues an already encoded line (shared between subscribers).
bool send_line(ClientHandle& client, Line line);

}  // namespace server
}  // namespace pty_daemon
