#pragma once
// Port tunnels: one TCP connection to a port on the host's loopback address,
// carried over a link channel in both directions with flow control in each.

#include <atomic>
#include <cstdint>
#include <memory>

#include "server/channel_control.hpp"
#include "server/link.hpp"

namespace tarn_server::tunnel {

inline constexpr std::size_t kReadChunk = 16384;

/// Set by the reading thread when the service's side has ended.
struct TunnelShared {
  std::atomic<bool> host_side_finished{false};
};

/// The tunnel's thread body: connects to 127.0.0.1, then ::1, at `port`;
/// starts the reading thread; writes the desktop's bytes to the service,
/// answering each chunk with tunnelCredit; ends on a stop, a closed queue, a
/// failed write, a channel that lost its gate, or the reader's end, waiting
/// for the reader before it closes the channel.
void tunnel_io_thread(ControlReceiver controls, std::uint16_t port, Link& link, std::uint32_t channel);

/// The service-to-desktop direction: each read of up to 16 KiB becomes one
/// tunnelData event; the end of the service's output tunnelClosed, a read
/// failure tunnelError. Owns `fd` and closes it.
void tunnel_reader(int fd, std::uint32_t channel, Link& link, std::shared_ptr<TunnelShared> shared);

}  // namespace tarn_server::tunnel
