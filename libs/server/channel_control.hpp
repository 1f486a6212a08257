#pragma once
// What the session loop hands to the thread that serves a stream channel.
// The queue is unbounded, so the loop never waits on it; dropping the sending
// end tells the thread that the channel is closed.

#include <cstdint>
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

/// A new queue with no bound on its length.
inline std::pair<ControlSender, ControlReceiver> make_control_queue() {
  return remote_wire::make_channel<ChannelControl>(SIZE_MAX);
}

}  // namespace tarn_server
