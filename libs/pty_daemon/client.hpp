#pragma once
// The client side of the daemon socket: find the daemon through its folder,
// greet it with the folder's token, read its messages on a reader thread,
// and the bounded usage probe.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "pty_daemon/line_reader.hpp"
#include "pty_daemon/protocol.hpp"

namespace pty_daemon::client {

/// The I/O failure kinds callers tell apart.
enum class IoKind { NotFound, ConnectionRefused, PermissionDenied, InvalidData, TimedOut, UnexpectedEof, Other };

struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;
};

/// A connected socket shared by the caller and the reader thread; closed when
/// the last holder lets go.
class StreamSocket {
 public:
  explicit StreamSocket(int fd) : fd_(fd) {}
  ~StreamSocket();
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};
using Stream = std::shared_ptr<StreamSocket>;

/// A channel of messages, unbounded unless given a capacity; the reader
/// thread is its one sender.
class MessageChannel {
 public:
  explicit MessageChannel(std::size_t capacity = SIZE_MAX) : capacity_(capacity) {}
  /// Waits while the channel is full; false once the receiver has let go
  /// (the reader then stops).
  bool send(Message message);
  /// The sender has ended: the receiver sees Disconnected after the queued messages.
  void close_sender();
  /// The receiver has let go.
  void close_receiver();

  struct TimedOut {};
  struct Disconnected {};
  using Received = std::variant<Message, TimedOut, Disconnected>;
  /// The next message, waiting at most `timeout`.
  Received receive(std::chrono::nanoseconds timeout);

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Message> messages_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

/// The receiving end; letting go of it stops the reader at its next message.
class MessageReceiver {
 public:
  explicit MessageReceiver(std::shared_ptr<MessageChannel> channel) : channel_(std::move(channel)) {}
  ~MessageReceiver() {
    if (channel_) channel_->close_receiver();
  }
  MessageReceiver(MessageReceiver&&) noexcept = default;
  MessageReceiver& operator=(MessageReceiver&&) noexcept = default;
  MessageChannel::Received receive(std::chrono::nanoseconds timeout) { return channel_->receive(timeout); }

 private:
  std::shared_ptr<MessageChannel> channel_;
};

/// A connection and its reader. The reader thread holds the socket too, so
/// letting go of the connection shuts the socket down: that ends the reader
/// and lets the daemon end its side, where closing alone would leave both
/// waiting. A stream moved out beforehand stays open.
struct DaemonConnection {
  DaemonConnection(MessageReceiver messages, Stream stream)
      : messages(std::move(messages)), stream(std::move(stream)) {}
  ~DaemonConnection() { end(); }
  DaemonConnection(DaemonConnection&&) noexcept = default;
  DaemonConnection& operator=(DaemonConnection&& other) noexcept;

  MessageReceiver messages;
  Stream stream;

 private:
  void end() noexcept;
};

/// Reads a connection's messages on the caller's own thread, as the reader
/// thread would, with nothing between: a message is acted on by the thread
/// that read it, and the socket alone holds what waits. Shuts the socket
/// down when it goes.
class MessageReader {
 public:
  explicit MessageReader(Stream stream) : stream_(std::move(stream)), lines_(stream_->fd()) {}
  ~MessageReader();
  MessageReader(const MessageReader&) = delete;
  MessageReader& operator=(const MessageReader&) = delete;

  /// The next message within `timeout`; Disconnected at the end of the
  /// stream, on a failed read or a line that is not UTF-8, and after the
  /// fell-behind error. Lines that are no message are skipped.
  MessageChannel::Received receive(std::chrono::nanoseconds timeout);

  const Stream& stream() const { return stream_; }

 private:
  Stream stream_;
  LineReader lines_;
  bool ended_ = false;
};

struct DaemonProcess {
  uint32_t pid = 0;
  uint64_t start_ticks = 0;
};

struct DaemonUsage {
  std::optional<DaemonProcess> process;
  uint64_t session_count = 0;
  uint64_t memory_kib = 0;
  uint64_t cpu_millis = 0;
};

/// Reads `address` and `token`, connects and greets; the stream once the
/// daemon answered `ok`. Blocking, without a time limit.
std::expected<Stream, IoError> connect(const std::filesystem::path& folder);

/// As `connect`, but spending at most `limit` on connecting and the greeting.
std::expected<Stream, IoError> connect_within(const std::filesystem::path& folder, std::chrono::nanoseconds limit);

/// A running daemon's connection within 2 s, or none on any failure.
std::optional<Stream> probe(const std::filesystem::path& folder);

/// Starts the reader thread on `stream`: every message line goes to the
/// channel, which holds at most `capacity` messages (the reader waits for room).
MessageReceiver spawn_reader(Stream stream, std::size_t capacity = SIZE_MAX);

/// `connect`, then a reader thread on the same stream.
std::expected<DaemonConnection, IoError> connect_and_start(const std::filesystem::path& folder);

/// Writes one request line on the connection's stream.
std::expected<void, IoError> send_request(DaemonConnection& connection, const Request& request);

/// Writes one request line on a stream.
std::expected<void, IoError> write_request(const Stream& stream, const Request& request);

/// The next message, waiting at most `timeout`.
MessageChannel::Received read_reply(DaemonConnection& connection, std::chrono::nanoseconds timeout);

/// Connect, greet and ask for usage within one deadline; also names the
/// daemon process from the socket's peer credentials.
std::expected<DaemonUsage, IoError> daemon_usage(const std::filesystem::path& folder, std::chrono::nanoseconds timeout);

/// Hands one hook event to the daemon in `folder` as a pending event of
/// `session` (`event` with the payload's JSON text), spending at most 1 s on
/// connecting and 1 s on the answer; true only when it answered `ok`.
bool deliver_hook_event(const std::filesystem::path& folder, const std::string& session, const std::string& harness,
                        const std::string& payload);

/// Field 22 (start time in ticks) of a /proc/<pid>/stat line.
std::optional<uint64_t> start_ticks_of(std::string_view stat_line);

}  // namespace pty_daemon::client
