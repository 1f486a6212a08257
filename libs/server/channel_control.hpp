#pragma once
// What the session loop hands to the thread that serves a stream channel.
// The queue is unbounded, so the loop never waits on it; dropping the sending
// end tells the thread that the channel is closed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "remote_wire/bounded_channel.hpp"

namespace tarn_server {
namespace control {

struct Write {
  std::string data;
  std::string from;  // with `input`, as the desktop numbered it; none when not
  std::uint64_t input = 0;
};
struct Resize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
struct Kill {};
struct Acknowledge {
  std::uint32_t seq = 0;  // the last output the desktop took
};
struct TunnelData {
  std::vector<std::uint8_t> data;
};
struct TunnelClose {};

}  // namespace control

using ChannelControl = std::variant<control::Write, control::Resize, control::Kill, control::TunnelData,
                                    control::TunnelClose, control::Acknowledge>;
using ControlSender = remote_wire::ChannelSender<ChannelControl>;
using ControlReceiver = remote_wire::ChannelReceiver<ChannelControl>;

/// A terminal stream's input, written by the session loop on its own thread
/// while the stream's input thread has nothing of the loop's waiting: a key
/// then goes to the daemon where it was read, without a hop through the
/// queue. Everything else of the channel, and a write the stream cannot take
/// at once, goes through the queue, in order.
class InputLane {
 public:
  /// Writes the input without waiting; false, having written nothing, when
  /// it would have to wait.
  using Writer = std::function<bool(const control::Write&)>;

  /// The stream takes input from the loop through `writer` from now on.
  void open(Writer writer) {
    std::lock_guard hold(mutex_);
    writer_ = std::move(writer);
  }
  /// The stream takes no more; once this returns, `writer` is not running.
  void close() {
    std::lock_guard hold(mutex_);
    writer_ = nullptr;
  }
  /// The loop's write: true when it went out now; false when it must be queued.
  bool write_now(const control::Write& item) {
    std::lock_guard hold(mutex_);
    return writer_ && waiting_ == 0 && writer_(item);
  }
  /// The loop queues an item of the channel; `taken` once the stream acted on it.
  void queued() {
    std::lock_guard hold(mutex_);
    ++waiting_;
  }
  void taken() {
    std::lock_guard hold(mutex_);
    if (waiting_ > 0) --waiting_;
  }

 private:
  std::mutex mutex_;
  Writer writer_;
  std::size_t waiting_ = 0;  // items queued and not yet acted on
};

/// A new queue with no bound on its length.
inline std::pair<ControlSender, ControlReceiver> make_control_queue() {
  return remote_wire::make_channel<ChannelControl>(SIZE_MAX);
}

}  // namespace tarn_server
