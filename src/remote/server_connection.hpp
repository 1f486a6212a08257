#pragma once
// The link to `tarn-server` on an SSH host: one `ssh` process per host whose
// standard streams carry numbered frames, a connection slot per host with the
// status the UI shows, the hello exchange, pings, the back-off after a
// failure, and the session thread that reads what the server sends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "remote_wire/bounded_channel.hpp"
#include "remote_wire/credit_gate.hpp"
#include "remote/hosts.hpp"
#include "remote/ssh.hpp"
#include "remote_wire/frame_codec.hpp"
#include "remote_wire/link_messages.hpp"

namespace tarn::remote {
// The link's queues and credit gates are shared with tarn-server.
using remote_wire::ChannelReceiver;
using remote_wire::ChannelSender;
using remote_wire::CreditGate;
using remote_wire::kCreditLimit;
using remote_wire::make_channel;
using remote_wire::ReceiveStatus;
using remote_wire::Received;
using remote_wire::SendResult;
}  // namespace tarn::remote

namespace tarn::remote::server_connection {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

/// Every wait of the link and of its requests. The defaults are the
/// product's; tests shorten them instead of waiting minutes.
struct LinkTimings {
  Millis hello_timeout{12'000};
  Millis ping_interval{5'000};
  Millis ping_retry{5};
  Millis silence_limit{15'000};  // a link silent this long is dead
  // A ping unanswered this long, with nothing else received, stalls the link:
  // what is typed then would wait behind TCP's backed-off resends.
  Millis stall_limit{1'000};
  Millis backoff_offline{2'000};
  Millis backoff_unsupported{60'000};
  Millis request_deadline{260'000};
  Millis request_queue{60'000};  // how long a queued request waits for room on its link
  Millis resend_window{30'000};
  Millis resend_pause{2'000};
  Millis stream_budget{5'000};
  Millis stream_retry{5};
  Millis tunnel_credit_wait{5'000};  // an upload without credit this long is aborted
};

/// The product's timings, with the silence that ends a link shortened by
/// TARN_REMOTE_LINK_SILENCE_MS (pings at a third of it) for whole-app tests.
LinkTimings timings_from_environment();

inline constexpr std::size_t kWriterQueue = 9;
inline constexpr std::size_t kMaxPendingRequests = 8;
/// Requests that start or end terminals have room of their own beside the
/// others': as many again waiting, and places of the writer queue that
/// nothing else takes, so streams busy with output never starve them.
inline constexpr std::size_t kMaxTerminalRequests = 8;
inline constexpr std::size_t kTerminalWriterRoom = 2;
inline constexpr std::size_t kMaxStreams = 64;
/// Bytes of frame text the events waiting in one stream's queue may hold: far
/// more than the 32 credited events of a terminal or tunnel need, so only a
/// server that ignores the credits reaches it; one event alone always fits.
inline constexpr std::size_t kStreamQueueBytes = 8u << 20;

/// The failure of the connection and of a request on it.
struct ConnectionError {
  enum class Kind {
    Install,          // `text`; `unsupported` when the host cannot run the server
    Framing,          // `link`
    Spawn,            // `text`: the system's reason ssh did not start
    Server,           // `text` and `failure_kind`: the server refused
    InvalidResponse,  // `text`: the reader's error
    Disconnected,
    TimedOut,
    TooManyRequests,
    Backoff,  // `text`: the slot's last failure
    Unavailable,
  };
  Kind kind = Kind::Unavailable;
  std::string text;
  bool unsupported = false;
  remote_wire::LinkError link;
  remote_wire::RpcFailureKind failure_kind = remote_wire::RpcFailureKind::Internal;

  static ConnectionError of(Kind kind, std::string text = {}) { return ConnectionError{kind, std::move(text)}; }
  static ConnectionError framing(remote_wire::LinkError link) {
    ConnectionError error{Kind::Framing};
    error.link = std::move(link);
    return error;
  }
};

/// A failed result of `kind`, as the link's steps return it.
inline std::unexpected<ConnectionError> fail(ConnectionError::Kind kind, std::string text = {}) {
  return std::unexpected(ConnectionError::of(kind, std::move(text)));
}

/// The sentence people see for `error`.
std::string fmt_connection_error(const ConnectionError& error);

/// A host's state for the UI, read and replaced under its own lock.
struct StatusRecord {
  std::mutex mutex;
  ConnectionStatus status = ConnectionStatus::Offline;
  std::optional<std::string> detail;
};
void set_status(StatusRecord& record, ConnectionStatus status, std::optional<std::string> detail);
std::pair<ConnectionStatus, std::optional<std::string>> read_status(StatusRecord& record);

/// How a stream's queue takes a burst it cannot hold.
enum class QueueMode : std::uint8_t {
  Coalescing = 0,  // surplus watchChanged events are dropped and remembered
  Overflowed = 1,  // a watchChanged was dropped since the user last looked
  Strict = 2,      // a full queue ends the stream
};

struct StreamEntry {
  ChannelSender<remote_wire::Message> events;
  std::shared_ptr<CreditGate> gate;
  QueueMode mode = QueueMode::Strict;
};

/// A request waiting for its answer; `terminal` when it starts or ends one.
struct PendingRequest {
  ChannelSender<remote_wire::Outcome> answer;
  bool terminal = false;
};

/// Guarded by its own lock; taken after the sender state's.
struct LinkState {
  std::mutex mutex;
  Clock::time_point last_receive{};
  // When the oldest ping sent after the last frame received went out.
  std::optional<Clock::time_point> unanswered_ping;
  std::map<std::uint32_t, PendingRequest> pending;
  std::condition_variable room;  // a pending request let go, or the link ended
  std::map<std::uint32_t, StreamEntry> streams;
  std::uint64_t last_seq = 0;
  std::uint64_t last_ack = 0;
  bool alive = false;
};

/// Guarded by its own lock; taken before the link state's.
struct SenderState {
  std::mutex mutex;
  ChannelSender<std::string> writer;
  // The server's input, which a frame goes to straight from its sender while
  // the writer has nothing queued or under way (`queued`, which the writer
  // counts down as it writes): typing then needs no hop to the writer.
  int direct_fd = -1;
  std::shared_ptr<std::atomic<std::size_t>> queued;
  std::uint64_t last_sent = 0;
  std::uint32_t last_channel = 0;
};

/// One live session with the server; what `connection_for_host` hands out.
struct Link {
  std::shared_ptr<SenderState> sender;
  std::shared_ptr<LinkState> state;
  remote_wire::Uuid journal;
  LinkTimings timings;
  // The server writes a numbered terminal input once: input it may not have
  // had can be sent again on the next link.
  bool numbered_input = false;
};

/// One per saved host, created on first use.
class ConnectionSlot {
 public:
  ConnectionSlot(std::string host_id, std::string alias, std::optional<std::string> server_directory,
                 std::optional<std::filesystem::path> resource_folder, LinkTimings timings)
      : host_id(std::move(host_id)),
        alias(std::move(alias)),
        server_directory(std::move(server_directory)),
        resource_folder(std::move(resource_folder)),
        timings(timings) {}

  const std::string host_id;
  const std::string alias;
  const std::optional<std::string> server_directory;
  const std::optional<std::filesystem::path> resource_folder;
  const LinkTimings timings;
  const std::shared_ptr<StatusRecord> status = std::make_shared<StatusRecord>();

  // Held for a whole attempt, so one host has one attempt at a time.
  std::mutex mutex;
  std::optional<std::string> cached_path;
  Clock::time_point retry_at{};
  std::optional<std::string> last_failure;
  std::shared_ptr<Link> link;
  std::atomic<bool> closing{false};
};

/// The slots of every host, inside the remote state.
struct ConnectionRegistry {
  std::optional<std::filesystem::path> resource_folder;  // the desktop's resources, with the server builds
  LinkTimings timings;
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<ConnectionSlot>, std::less<>> slots;
};

/// The base command with "-T", no forwardings, the alias and `remote_command`
/// as one argument; the connection sets the standard streams itself.
std::expected<ssh::Command, std::string> server_ssh_command(std::string_view alias, std::string_view remote_command);

/// The host's slot, made from its saved values on first use; an existing one is returned as it is.
std::shared_ptr<ConnectionSlot> slot_for_host(ConnectionRegistry& registry, const RemoteHost& host);
/// Removes the host's slot and closes it; the next use builds a new one.
void forget_connection(ConnectionRegistry& registry, std::string_view host_id);
/// Closes every slot; at exit.
void close_all_connections(ConnectionRegistry& registry);

/// The alive link, or a new session (from the cached path, else after
/// installing). Backoff while a failure is fresh unless `force`; Unavailable once closed.
std::expected<std::shared_ptr<Link>, ConnectionError> connection_for_host(ConnectionSlot& slot, bool force);
/// A forced attempt whose link is let go at once.
std::expected<void, ConnectionError> connect_now(ConnectionSlot& slot);

/// Starts `server_path --stdio host_id` over ssh and exchanges hellos.
std::expected<std::shared_ptr<Link>, ConnectionError> start_server_session(std::string_view alias,
                                                                           std::string_view server_path,
                                                                           std::string_view host_id,
                                                                           std::shared_ptr<StatusRecord> status,
                                                                           const LinkTimings& timings);

/// Numbers and queues one frame without waiting; the caller holds the sender
/// state's lock. TooManyRequests when the writer queue is full (for all but a
/// `terminal` request, when only the terminals' room is left), Disconnected
/// when the writer is gone, Framing when the frame cannot be encoded.
std::expected<void, ConnectionError> send_frame(SenderState& sender, std::uint32_t channel, std::uint64_t ack,
                                                remote_wire::Message message, bool terminal = false);

/// Marks the link dead and lets go of its waiting requests and streams; the
/// session thread ends the ssh process.
void reset_link(Link& link);
/// True while the link lives.
bool link_alive(const Link& link);
/// True when a ping has gone unanswered past the stall limit with nothing
/// received since: the path was likely cut, and a fresh link gets through
/// sooner than this one's TCP, which backs its resends off.
bool link_stalled(const Link& link);
/// Closes the slot for good: every later attempt is Unavailable. The link is
/// reset at once when the slot's lock is free, else by its holder.
void close_connection(ConnectionSlot& slot);
/// Called by whoever held the slot's lock, after letting go of it: a slot
/// closed meanwhile gets its link reset here. True when the slot is closing.
bool settle_closing(ConnectionSlot& slot);

/// Hands a received event to its stream, by the queue's overflow rules; it
/// weighs `weight` bytes (its frame's text) in the stream's queue.
void deliver_stream_event(std::map<std::uint32_t, StreamEntry>& streams, std::uint32_t channel,
                          remote_wire::Message message, std::size_t weight = 0);

}  // namespace tarn::remote::server_connection
