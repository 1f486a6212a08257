#pragma once
// A bounded queue between threads with the ends the link needs to tell
// apart: a full queue, a queue whose reader is gone, and a queue whose last
// sender is gone. Senders may be copied; the receiver is one. Besides its
// count of items a queue may bound the bytes its items hold, as each sender
// weighs them; one item of any weight fits into an empty queue.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace remote_wire {

enum class SendResult { Sent, Full, Closed };

namespace detail {

template <typename T>
struct ChannelState {
  ChannelState(std::size_t capacity, std::size_t byte_capacity) : capacity(capacity), byte_capacity(byte_capacity) {}
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::deque<std::size_t> weights;  // one per item
  std::size_t capacity;
  std::size_t byte_capacity;
  std::size_t bytes = 0;
  std::size_t senders = 0;
  bool receiver = true;

  bool room_for(std::size_t weight, std::size_t keep_free = 0) const {
    return items.size() + keep_free < capacity &&
           (items.empty() || (bytes <= byte_capacity && weight <= byte_capacity - bytes));
  }
  void push(T item, std::size_t weight) {
    items.push_back(std::move(item));
    weights.push_back(weight);
    bytes += weight;
  }
  T pop() {
    T item = std::move(items.front());
    items.pop_front();
    bytes -= weights.front();
    weights.pop_front();
    return item;
  }
};

}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { join(); }
  ChannelSender(const ChannelSender& other) : state_(other.state_) { join(); }
  ChannelSender(ChannelSender&& other) noexcept : state_(std::move(other.state_)) {}
  ChannelSender& operator=(ChannelSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~ChannelSender() { reset(); }

  /// Sent, Full (nothing waited for), or Closed when the receiver is gone.
  /// `weight` counts against the queue's bytes; Full as well when it would
  /// leave fewer than `keep_free` places, which other senders keep.
  SendResult try_send(T item, std::size_t weight = 0, std::size_t keep_free = 0) {
    if (!state_) return SendResult::Closed;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver) return SendResult::Closed;
    if (!state_->room_for(weight, keep_free)) return SendResult::Full;
    state_->push(std::move(item), weight);
    state_->changed.notify_all();
    return SendResult::Sent;
  }
  /// Waits for room; false when the receiver is gone.
  bool send(T item, std::size_t weight = 0) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->receiver || state_->room_for(weight); });
    if (!state_->receiver) return false;
    state_->push(std::move(item), weight);
    state_->changed.notify_all();
    return true;
  }
  /// This sender lets go; the receiver sees the end once every sender has.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
      state_->changed.notify_all();
    }
    state_.reset();
  }
  explicit operator bool() const { return state_ != nullptr; }

 private:
  void join() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

enum class ReceiveStatus { Item, Timeout, Closed };

template <typename T>
struct Received {
  ReceiveStatus status = ReceiveStatus::Closed;
  std::optional<T> item;
};

template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ~ChannelReceiver() { close(); }

  /// The next item, or Timeout at `deadline`, or Closed once it is empty and every sender is gone.
  template <typename Clock, typename Duration>
  Received<T> receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    if (!state_) return {};
    std::unique_lock lock(state_->mutex);
    const bool ready = state_->changed.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) {
      Received<T> got{ReceiveStatus::Item, state_->pop()};
      state_->changed.notify_all();
      return got;
    }
    return {ready ? ReceiveStatus::Closed : ReceiveStatus::Timeout, std::nullopt};
  }
  /// Waits as long as it takes.
  std::optional<T> receive() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> got(state_->pop());
    state_->changed.notify_all();
    return got;
  }
  /// The receiver is gone: senders see Closed, queued items are dropped.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      dropped.swap(state_->items);
      state_->weights.clear();
      state_->bytes = 0;
      state_->changed.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// A queue of at most `capacity` items holding at most `byte_capacity` bytes
/// as their senders weigh them (an item alone may weigh more).
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity,
                                                             std::size_t byte_capacity = SIZE_MAX) {
  auto state = std::make_shared<detail::ChannelState<T>>(capacity, byte_capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace remote_wire
