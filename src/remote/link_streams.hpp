#pragma once
// Streams on a link beside its requests: a channel of their own through
// which the server sends events (terminal output, watch notices, tunnel
// data) and the desktop sends stream messages, with a short retry budget for
// a full writer queue. Also the watch of a worktree on a host, which
// subscribes again after every lost link.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "remote/server_connection.hpp"

namespace tarn::remote::server_connection {

/// A new channel whose events go to `events`. Unavailable when the channel
/// numbers run out, Disconnected when the link is dead, TooManyRequests with 64 streams.
std::expected<std::uint32_t, ConnectionError> register_stream(Link& link, ChannelSender<remote_wire::Message> events,
                                                              std::shared_ptr<CreditGate> gate, QueueMode mode);
/// Removes the channel's entry, if any, and closes its credit gate.
void unregister_stream(Link& link, std::uint32_t channel);

/// Sends on a registered channel (`streamAbort` on any); Disconnected otherwise.
std::expected<void, ConnectionError> send_on_channel(Link& link, std::uint32_t channel, remote_wire::Message message);

/// Sends on a registered channel, retrying a full writer queue every 5 ms for 5 s.
std::expected<void, ConnectionError> send_retrying(Link& link, std::uint32_t channel, remote_wire::Message message);

/// The stream messages: each retries a full writer queue every 5 ms for 5 s.
std::expected<void, ConnectionError> send_tool_reply(Link& link, std::uint32_t channel, const remote_wire::Uuid& id,
                                                     tarn_core::json::Value result);
std::expected<void, ConnectionError> reply_too_many_tools(Link& link, std::uint32_t channel,
                                                          const remote_wire::Uuid& id);
std::expected<void, ConnectionError> send_tunnel_data(Link& link, std::uint32_t channel, const std::string& bytes);
std::expected<void, ConnectionError> send_tunnel_close(Link& link, std::uint32_t channel);
std::expected<void, ConnectionError> send_stream_credit(Link& link, std::uint32_t channel);
/// On a terminal's stream: every output through `seq` was taken.
std::expected<void, ConnectionError> send_terminal_ack(Link& link, std::uint32_t channel, std::uint32_t seq);
/// Unregisters the channel, then tells the server.
std::expected<void, ConnectionError> abort_stream(Link& link, std::uint32_t channel);

/// {"isError": true, "content": [{"type": "text", "text": message}]}.
tarn_core::json::Value tool_error_result(const std::string& message);

/// Kept by the watcher for as long as it watches.
using WatchToken = std::shared_ptr<const int>;

/// Watches `path` on the slot's host from a thread of its own until the token
/// has no holder or the slot closes. `changed` gets the server's watchChanged
/// and watchError events, and a watchChanged of everything after a lost link
/// or a burst the queue could not hold.
WatchToken watch_remote_worktree(std::shared_ptr<ConnectionSlot> slot, std::string path,
                                 std::function<void(const remote_wire::ServerEvent&)> changed);

/// How a tunnel ended, the last item its local side receives.
enum class TunnelEnd { Closed, Failed };
/// What a tunnel's download hands its local side: the host's bytes, then one end.
using TunnelItem = std::variant<std::string, TunnelEnd>;

/// Body of a tunnel's upload thread: sends each chunk the local side gives,
/// one credit each (waiting at most `tunnel_credit_wait` for it), and
/// `tunnelClose` once the local side has ended. No credit in time, a closed
/// gate or a failed send aborts the stream.
void tunnel_upload_pump(std::shared_ptr<Link> link, std::uint32_t channel, std::shared_ptr<CreditGate> gate,
                        ChannelReceiver<std::string> local);

/// Body of a tunnel's download thread: hands the host's bytes to the local
/// side, one `streamCredit` after each, until the host closes the tunnel
/// (Closed) or it fails: `tunnelError`, a closed event queue, a local side
/// that is gone or a credit that cannot be sent (Failed). Then it aborts the
/// stream and gives the local side the end.
void tunnel_download_pump(std::shared_ptr<Link> link, std::uint32_t channel,
                          ChannelReceiver<remote_wire::Message> events, ChannelSender<TunnelItem> local);

}  // namespace tarn::remote::server_connection
