#pragma once
// One daemon connection's outgoing side: a queue of encoded lines bounded in
// messages and bytes, the fell-behind flag, and room for the connection's own
// replies, which wait for the client instead of cutting it. A client that has
// much waiting but keeps writing holds back the sessions it watches, so a
// slow reader paces their programs instead of being cut; one that stops
// writing for the stall time no longer does.

#include <atomic>
#include <chrono>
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
/// Bytes a client may have waiting (queued or being written) before it is
/// cut; one line always fits into an empty queue.
inline constexpr size_t kClientQueueBytes = 8'388'608;

/// Bytes waiting for a client from which it holds back the sessions it
/// watches (half its messages do the same): far below the cut, so the output
/// a session makes before it notices never reaches it.
inline constexpr size_t kHoldBackBytes = 1'048'576;
/// A client that has written nothing for this long while holding back is
/// stalled: the sessions go on without it (and it is cut once its queue is full).
inline constexpr std::chrono::seconds kStallTime{5};

/// The longest line a sender writes to the client's socket itself when
/// nothing waits (typing and its echo); longer ones go through the writer.
inline constexpr size_t kWriteThroughBytes = 4096;

using Line = std::shared_ptr<const std::string>;
using Clock = std::chrono::steady_clock;
class Wakeup;

/// The queue shared by the senders and the connection's writer thread.
class ClientQueue {
 public:
  explicit ClientQueue(size_t capacity = kClientQueueCapacity, size_t byte_capacity = kClientQueueBytes)
      : capacity_(capacity), byte_capacity_(byte_capacity) {}

  /// Short lines offered while nothing waits and the writer is idle are
  /// written to `fd` by the sender itself, without waiting, so they need not
  /// wake the writer; what the socket does not take waits for the writer.
  /// The descriptor must stay open until `receiver_gone`.
  void write_through(int fd);

  /// Offers a line without waiting; false (and the queue closed, with the
  /// fell-behind flag set when it was full) when the line was dropped.
  bool offer(Line line);

  /// Queues a reply of the connection's own reader: waits while the queue is
  /// half full (so a client that reads is slowed, never cut, and session
  /// output keeps its room); false once the queue is closed.
  bool offer_waiting(Line line);

  /// Takes the sending side out: no later offer succeeds.
  void close();

  /// The writer's side: waits for lines and takes every waiting one; empty once
  /// the queue is closed and drained. Their bytes count until `written`.
  std::vector<Line> take_all();

  /// The writer has written `bytes` of what it took; true when nothing else waits.
  bool written(size_t bytes);

  /// While the client holds back its sessions: until when it may at the
  /// latest (its last write plus the stall time); none when it does not.
  std::optional<Clock::time_point> holding_back(Clock::time_point now);

  /// Rings `wakeup` each time the client stops holding back (it wrote enough,
  /// was cut or went away); a wakeup already known is kept once.
  void wake_on_room(const std::shared_ptr<Wakeup>& wakeup);

  /// The writer has gone: later offers fail and close the queue. Waits for
  /// a sender's write under way; none starts after.
  void receiver_gone();

  /// Waits until every queued line is written or the writer is gone; false
  /// when lines still wait at `deadline`.
  bool wait_drained(std::chrono::steady_clock::time_point deadline);

  bool fell_behind() const { return fell_behind_.load(); }

 private:
  bool full_for(size_t size) const;
  bool backed_up() const;
  // With the lock held: rings the wakeups when the client no longer holds back.
  void ring_if_room(bool was_backed_up);
  // With the lock held, which it lets go while writing: writes `line` to the
  // socket when it may; true when it took the line (what the socket did not
  // take then waits in front), false when the line is still the caller's.
  bool try_write_through(std::unique_lock<std::mutex>& lock, Line& line);

  const size_t capacity_;
  const size_t byte_capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::condition_variable written_through_;  // a sender's write ended
  std::deque<Line> lines_;
  size_t bytes_ = 0;  // queued and taken but not yet written
  bool open_ = true;
  bool receiver_gone_ = false;
  std::atomic<bool> fell_behind_{false};
  Clock::time_point progress_at_{};  // the last write, or when the client began holding back
  int fd_ = -1;                      // written through while nothing waits; -1: never
  bool writing_ = false;             // a sender writes to fd_ now
  bool writer_busy_ = false;         // the writer writes what it took
  std::vector<std::weak_ptr<Wakeup>> room_wakeups_;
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

/// Queues the connection's own reply, waiting while the client's queue is
/// half full; false when the connection is gone.
bool send_reply(ClientHandle& client, const Message& message);

/// Queues an already encoded line (shared between subscribers).
bool send_line(ClientHandle& client, Line line);

}  // namespace server
}  // namespace pty_daemon
