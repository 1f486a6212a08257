#pragma once
// The output-channel registry of `terminal_attach`: at most one page channel
// per session; output chunks go there as a 4-byte little-endian sequence
// number followed by the bytes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.hpp"

namespace tarn::terminal {

class OutputChannels {
 public:
  using Send = std::function<bool(std::span<const std::uint8_t>)>;
  /// Waits at most the given time for the page to have room: false while it has none.
  using Room = std::function<bool(std::chrono::milliseconds)>;
  /// Attaches the page channel `channel_id` to session `id`, replacing an
  /// earlier one; answers the attach's number for `remove_attached`.
  std::uint64_t attach(const std::string& id, std::uint32_t channel_id, Send send, Room room = {});
  /// Detaches the session's channel, if any.
  void remove(const std::string& id);
  /// Detaches the session's channel only while it is the one attach
  /// `generation` made: a later attach keeps its own.
  void remove_attached(const std::string& id, std::uint64_t generation);
  /// Sends one chunk to the session's channel; a failed send detaches it.
  /// False when no channel was attached or the send failed.
  bool send(const std::string& id, std::uint32_t seq, std::string_view bytes);
  /// True when a channel is attached for `id`.
  bool attached(const std::string& id) const;
  /// Waits at most `most` while the session's page has much of its output
  /// still to take: false when it still has, true when it has room or no
  /// channel (or one that cannot say) is attached.
  bool await_room(const std::string& id, std::chrono::milliseconds most) const;

 private:
  struct Entry {
    std::uint32_t channel_id = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<Send> send;
    std::shared_ptr<Room> room;  // none: the channel cannot say
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> channels_;
  std::uint64_t next_generation_ = 1;
};

/// The channel message of one chunk: `seq` little-endian, then the bytes.
std::vector<std::uint8_t> output_message(std::uint32_t seq, std::string_view bytes);

}  // namespace tarn::terminal
