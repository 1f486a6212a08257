#pragma once
// Streaming channels from the backend into a page. The page keeps a few polls
// outstanding; each poll is answered with the queued messages merged into one
// base64 batch, or empty after a while, so a page that stops drawing stops
// asking and the sender's bytes wait here.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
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

class ChannelHub final : public ChannelSink {
 public:
  struct Options {
    std::size_t batch_bytes = 256 * 1024;  // merge up to this much per answer
    std::size_t parked_polls = 4;          // polls a channel may hold open at once
  };

  ChannelHub(MainPoster post, Options options);

  /// Main thread: a new channel owned by `view`; its id is never reused.
  std::uint32_t open(ViewId view);
  /// Main thread: ends a channel; its parked polls are answered Closed.
  void close(std::uint32_t id);
  /// Main thread: ends every channel of a view.
  void forget_view(ViewId view);
  /// Any thread: queues one message; false when the channel is gone.
  bool send(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override;
  /// Main thread: answers at once when messages wait (Closed for a channel that
  /// is gone or not `view`'s), else parks the poll until `send` or `expire`.
  void poll(std::uint32_t id, ViewId view, PollReply reply, Clock::time_point now);
  /// Main thread: answers Idle to polls parked since before `deadline`.
  void expire(Clock::time_point deadline);
  /// The view that owns a channel, if it is open.
  std::optional<ViewId> owner(std::uint32_t id) const;

 private:
  struct Parked {
    PollReply reply;
    Clock::time_point since;
  };
  struct Channel {
    ViewId view = 0;
    std::deque<std::string> queued;
    std::deque<Parked> parked;
    std::uint32_t next_batch = 0;
    bool flush_posted = false;
  };

  void flush(std::uint32_t id);
  // Takes messages up to the batch size; caller holds the lock.
  std::string take_batch(Channel& channel);

  MainPoster post_;
  Options options_;
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Channel> channels_;
  std::uint32_t next_id_ = 1;
};

}  // namespace tarn::shell
