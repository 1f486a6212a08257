#pragma once
// Streaming channels from the backend into a page. The page keeps a few polls
// outstanding while output flows; each poll is answered with queued messages
// merged into one base64 batch, or empty after a while. A page whose polls all
// went unanswered rests: it sends no more until the channel's next batch is
// pushed to it, so a quiet terminal wakes nothing. Output after a quiet spell
// is answered at once (a typed key's echo); output that keeps coming waits a
// moment so more merges into each answer. Senders cut and encode full batches
// on their own threads, so the main thread mostly hands over ready text.
// A sender is never held up by a slow page (terminal output must keep flowing
// out of the terminal daemon, which cuts clients that fall behind): a channel
// that holds more than `queue_limit` bytes is ended instead, and its page
// attaches again from a snapshot, as it does when it is far behind a sender
// that has gone quiet. Only `send_waiting` waits for room; a sender whose
// source can wait asks `await_room` first.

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
/// Hands an answer to a resting page: the view and the channel it is for.
using PushAnswer = std::function<void(ViewId view, std::uint32_t channel, ChannelPoll answer)>;
using Clock = std::chrono::steady_clock;

/// The kind as the page reads it: "data", "idle" or "closed".
const char* kind_name(ChannelPoll::Kind kind);

/// Standard base64 with padding.
std::string encode_base64(std::string_view bytes);

class ChannelHub final : public ChannelSink {
 public:
  struct Options {
    std::size_t batch_bytes = 256 * 1024;      // merge up to this much per answer
    std::size_t parked_polls = 4;              // polls a channel may hold open at once
    // Bytes a channel may hold before it is ended. A page this far behind
    // reaches the end sooner from a snapshot (the daemon keeps the last MiB)
    // than by drawing all it missed; each end redraws its screen, so a flood
    // is let run this far ahead between them (and ends at once when it stops).
    std::size_t queue_limit = 12 * 1024 * 1024;
    // Held bytes past which `await_room` waits: a paced sender never reaches the limit.
    std::size_t pace_bytes = 1024 * 1024;
    // A channel that answered no data for this long sends its next message at once.
    std::chrono::milliseconds quiet_gap{8};
    // A channel that holds more than this once its sender has been quiet for
    // `quiet_end` is ended at the page's next poll: drawing anew from a
    // snapshot reaches the end of a flood sooner than drawing all that waits.
    // A channel whose sender waits for room is never ended so.
    std::size_t catch_up_bytes = 2 * 1024 * 1024;
    std::chrono::milliseconds quiet_end{50};
  };

  /// `post` runs a flush for a partly filled batch of a busy channel (a short
  /// delay lets more merge in); `post_now`, when given, runs one for a full
  /// batch or for the first output after a quiet spell. With `push`, a
  /// channel whose parked polls expired gets its next answer (data, or
  /// Closed) pushed on the main thread; without it the page polls on.
  ChannelHub(MainPoster post, Options options, MainPoster post_now = nullptr, PushAnswer push = nullptr);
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
  /// Main thread: answers Idle to polls parked since before `deadline`; a
  /// channel left without parked polls rests until its next push or poll.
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
    Clock::time_point last_sent{};                // when the sender last queued a message
    // Its sender waits for room: every message must arrive, so it never ends to catch up.
    bool paced = false;
    std::size_t held_bytes = 0;  // filling + batches being encoded + ready
    bool flush_posted = false;
    bool ended = false;  // overflowed; the close is on its way to the main thread
    bool resting = false;  // its polls expired and the page waits for a push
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
  PushAnswer push_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::map<std::uint32_t, Channel> channels_;
  std::uint32_t next_id_ = 1;
};

}  // namespace tarn::shell
