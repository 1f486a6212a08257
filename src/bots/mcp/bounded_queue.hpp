#pragma once
// A small queue between two threads of an MCP session. Either side can close
// it; a push waits for room only until its own limit, so a stalled peer
// never holds a caller past its deadline or stop.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace tarn::bots::mcp {

enum class QueueStatus { Done, Closed, Waiting };

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  /// Moves `item` in once there is room before `until`: Done, or Closed or
  /// Waiting (time ran out) with `item` left as it was, for a retry.
  QueueStatus push(T& item, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    if (!room_.wait_until(lock, until, [&] { return closed_ || items_.size() < capacity_; })) {
      return QueueStatus::Waiting;
    }
    if (closed_) return QueueStatus::Closed;
    items_.push_back(std::move(item));
    ready_.notify_one();
    return QueueStatus::Done;
  }

  /// The next item if one comes within `wait`; none when it is empty then (see closed()).
  std::optional<T> pop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }

  /// Ends the queue for both sides; items already in it can still be taken.
  void close() {
    std::scoped_lock lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    room_.notify_all();
  }

  /// Whether either side closed it.
  bool closed() const {
    std::scoped_lock lock(mutex_);
    return closed_;
  }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tarn::bots::mcp
