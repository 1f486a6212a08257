#pragma once
// Streaming channels from the backend into a page. The page keeps a few polls
// outstanding; each poll is answered with queued messages merged into one
// base64 batch, or empty after a while. Output after a quiet spell is answered
// at once (a typed key's echo); output that keeps coming waits a moment so
// more merges into each answer. Senders cut and encode full batches
// on their own threads, so the main thread mostly hands over ready text.
// A sender is never held up by a slow page (terminal output must keep flowing
// out of the terminal daemon, which cuts clients that fall behind): a channel
// that holds more than `queue_limit` bytes is ended instead, and its page
// attaches again from a snapshot. Only `send_waiting` waits for room.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "shell/event_hub.hpp"

namespace tarn::shell {

struct ChannelPoll {
  enum class Kind { Data, Idle, Closed };
  Kind kind = Kind::Idle;
  std::uint32_t batch = 0;  // per-channel batch number, from 0, for Data
  std::string base64;       // messages, each a 4-byte little-endian length then the message
};

using PollReply = std::move_only_function<void(ChannelPoll)>;
using Clock = std::chrono::steady_clock;

/// Standard base64 with padding.
std::string encode_base64(std::string_view bytes);

class ChannelHub final : public ChannelSink {
 public:
  struct Options {
    std::size_t batch_bytes = 256 * 1024;      // merge up to this much per answer
    std::size_t parked_polls = 4;              // polls a channel may hold open at once
    std::size_t queue_limit = 64 * 1024 * 1024;  // bytes a channel may hold before it is ended
    std::size_t pace_bytes = 2 * 1024 * 1024;    // held bytes past which `await_room` waits
    // A channel that answered no data for this long sends its next message at once.
    std::chrono::milliseconds quiet_gap{8};
  };

  /// `post` runs a flush for a partly filled batch of a busy channel (a short
  /// delay lets more merge in); `post_now`, when given, runs one for a full
  /// batch or for the first output after a quiet spell.
  ChannelHub(MainPoster post, Options options, MainPoster post_now = nullptr);
  ~ChannelHub() override;

  /// Main thread: a new channel owned by `view`; its id is never reused.
  std::uint32_t open(ViewId view);
  /// Main thread: ends a channel; its parked polls are answered Closed and
  /// its waiting senders get false.
  void close(std::uint32_t id);
  /// Main thread: ends every channel of a view.
  void forget_view(ViewId view);
  /// Any thread: queues one message without waiting; false when the channel
  /// is gone, or was full and has been ended by this send.
  bool send(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override;
  /// Off the main thread: as `send`, but waits while the channel is full
  /// (for senders that can pause, such as generated test streams).
  bool send_waiting(std::uint32_t channel_id, std::span<const std::uint8_t> bytes);
  /// Off the main thread: waits at most `most` while the channel holds more
  /// than the pace; true once it holds less or is gone, false when it still holds more.
  bool await_room(std::uint32_t channel_id, std::chrono::milliseconds most) override;
  /// Main thread: answers at once when messages wait (Closed for a channel that
  /// is gone or not `view`'s), else parks the poll until `send` or `expire`.
  void poll(std::uint32_t id, ViewId view, PollReply reply, Clock::time_point now);
  /// Main thread: answers Idle to polls parked since before `deadline`.
  void expire(Clock::time_point deadline);
  /// When the longest-parked poll of any channel was parked; nullopt when none is.
  std::optional<Clock::time_point> oldest_parked() const;
  /// The view that owns a channel, if it is open.
  std::optional<ViewId> owner(std::uint32_t id) const;

 private:
  struct Parked {
    PollReply reply;
    Clock::time_point since;
  };
  struct Ready {
    std::uint32_t number = 0;
    std::size_t raw_bytes = 0;
    std::string base64;
  };
  struct Channel {
    ViewId view = 0;
    std::string filling;       // messages not yet cut into a batch, length-prefixed
    std::deque<Ready> ready;   // encoded batches by number
    std::deque<Parked> parked;
    std::uint32_t next_batch = 0;
    std::optional<Clock::time_point> last_data;  // when a data answer last left
    std::size_t held_bytes = 0;  // filling + batches being encoded + ready
    bool flush_posted = false;
    bool ended = false;  // overflowed; the close is on its way to the main thread
  };
  struct Cut {
    std::uint32_t number = 0;
    std::string raw;
  };

  // Caller holds the lock.
  Channel* find(std::uint32_t id);
  Cut cut(Channel& channel);
  void add_ready(Channel& channel, Ready ready);
  void schedule_flush(std::uint32_t id, Channel& channel, bool now);
  // The next batch for a poll, nullopt when none waits. A partly filled batch
  // comes back raw with `encode` set, to be encoded after unlocking.
  std::optional<ChannelPoll> take(Channel& channel, bool& encode);
  void flush(std::uint32_t id);
  bool queue(std::uint32_t channel_id, std::span<const std::uint8_t> bytes, bool wait);

  MainPoster post_;
  MainPoster post_now_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::map<std::uint32_t, Channel> channels_;
  std::uint32_t next_id_ = 1;
};

}  // namespace tarn::shell
