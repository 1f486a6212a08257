#pragma once
// The server's end of the link after the greeting: the shared link state
// under the one link lock, the frame writer that numbers frames from it, the
// event sender that spends a channel's credits, and the closing of a stream
// channel whose sender gave up.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "remote_wire/credit_gate.hpp"
#include "remote_wire/frame_codec.hpp"
#include "remote_wire/link_messages.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn_server {

/// A journaled response that was written and awaits the desktop's ack.
struct UnackedReply {
  std::uint64_t seq = 0;
  remote_wire::Uuid id;
};

struct LinkState {
  std::deque<UnackedReply> unacked;
  std::uint64_t last_sent = 0;  // 0 after the greeting
  std::map<std::uint32_t, std::shared_ptr<remote_wire::CreditGate>> gates;
  std::set<std::uint32_t> closed;  // senders gave up; streamFailed follows when their thread ends
  std::uint64_t last_received = 0;
};

/// Where frames go: standard output in the program, a pipe in tests.
class Link {
 public:
  explicit Link(int out_fd, std::chrono::milliseconds credit_wait = std::chrono::seconds(5))
      : fd_(out_fd), credit_wait_(credit_wait) {}
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  /// The link lock; the state may be touched only while it is held.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  LinkState& state() { return state_; }
  std::chrono::milliseconds credit_wait() const { return credit_wait_; }

  /// Writes one frame numbered from the state (seq = last sent + 1, ack = last
  /// received); the caller holds the lock. A response too large for a frame
  /// goes out as the internal failure instead. Stream on a failed write.
  std::expected<void, remote_wire::LinkError> write_frame(std::uint32_t channel, remote_wire::Message body);

 private:
  std::mutex mutex_;
  LinkState state_;
  int fd_;
  std::chrono::milliseconds credit_wait_;
};

/// Writes bytes fully to `fd` under the process's output lock; the text of a failure.
std::expected<void, std::string> write_all(int fd, std::string_view bytes);

/// Writes a frame as it stands (the greetings), outside the link state.
std::expected<void, remote_wire::LinkError> write_raw_frame(int fd, const remote_wire::Frame& frame);

/// How long an event waits for its channel's credit: the link's credit wait,
/// or as long as the channel stays open (a terminal's output, which a slow
/// desktop paces rather than cuts).
enum class CreditWait { Limited, WhileOpen };

/// Sends one event on `channel`: watch events at once, every other event only
/// with one of the channel's credits, waited for as `wait` says. True when it
/// was written; false when it was dropped (the channel is then marked failed).
bool send_event(Link& link, std::uint32_t channel, remote_wire::ServerEvent event,
                CreditWait wait = CreditWait::Limited);

/// Removes the channel's gate, closing it; when a sender had given the channel
/// up, writes streamFailed on it. The caller holds the lock.
std::expected<void, remote_wire::LinkError> close_channel(Link& link, std::uint32_t channel);

/// The channel's sender gives it up: its gate is removed and closed, and when
/// a gate was removed (the desktop had not closed the stream) the channel joins
/// the failed ones, so `close_channel` writes streamFailed. The caller holds the lock.
void fail_channel(LinkState& state, std::uint32_t channel);

/// Removes and closes the channel's gate and forgets it among the failed
/// channels: the desktop closed the stream. The caller holds the lock.
void drop_channel(LinkState& state, std::uint32_t channel);

}  // namespace tarn_server
