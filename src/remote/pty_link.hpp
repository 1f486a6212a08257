#pragma once
// What the link does for a terminal of an SSH worktree, whose pseudo-terminal
// lives in the server's daemon on the host: attaching to a session the host
// still holds and passing a new size on. The terminal itself belongs to the
// terminal manager, which lies above this folder; it registers its session
// host at setup.

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "remote/server_connection.hpp"
#include "remote_wire/uuid.hpp"

namespace tarn::remote {

struct PtySize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const PtySize&, const PtySize&) = default;
};

/// One piece of input typed into a remote terminal, numbered in typing order.
struct TypedInput {
  std::uint64_t number = 0;
  std::string data;
};

/// The part of a remote terminal session that the link reads and changes.
struct RemotePtySession {
  RemotePtySession(std::string id, std::shared_ptr<server_connection::ConnectionSlot> host, PtySize size)
      : id(std::move(id)), host(std::move(host)), size(size) {}

  virtual ~RemotePtySession() = default;

  const std::string id;  // the session's name on the host
  // Names this desktop's input to the host, which writes each number once.
  const std::string writer = remote_wire::uuid_text(remote_wire::random_uuid());
  const std::shared_ptr<server_connection::ConnectionSlot> host;
  /// Agent tool calls of this terminal still running.
  const std::shared_ptr<std::atomic<std::uint32_t>> tool_calls = std::make_shared<std::atomic<std::uint32_t>>(0);
  /// Set once the reader has ended the session; input is refused from then on.
  std::atomic<bool> ended{false};
  /// The desktop lets go of the session (it quits); the host keeps it running.
  std::atomic<bool> released{false};

  std::mutex mutex;
  // Under `mutex`: the size sent with each attach, the stream of the current
  // attachment (no link while detached), input typed while detached, the
  // last output number taken in and how many bytes of the terminal's output
  // that is (when the host counts them), and a kill asked for while detached.
  PtySize size;
  std::shared_ptr<server_connection::Link> link;
  std::uint32_t stream = 0;
  std::deque<TypedInput> pending;
  // Input sent on the current link that the server has not confirmed yet,
  // with the last frame number sent when it went.
  std::deque<std::pair<std::uint64_t, TypedInput>> unconfirmed;
  std::uint64_t typed_count = 0;  // the number of the last input typed
  std::uint32_t last_seq = 0;
  std::optional<std::uint64_t> offset;
  bool kill_requested = false;
  // Input came while detached and no attempt has been made for it since:
  // the reader, woken by `typed`, tries at once, past the link's backoff.
  bool typed_while_detached = false;
  std::condition_variable typed;
};

/// The terminal manager's side of remote terminals.
class RemoteTerminalHost {
 public:
  virtual ~RemoteTerminalHost() = default;
  /// Starts the reader of `session`, which the host holds; the started session or why not.
  virtual std::expected<std::shared_ptr<RemotePtySession>, std::string> spawn_session_reader(
      std::shared_ptr<server_connection::ConnectionSlot> slot, const std::string& session, PtySize size) = 0;
  /// Records the new size in the terminal's own record.
  virtual void store_size(const std::string& session, PtySize size) = 0;
};

namespace server_connection {

/// Attaches to `session` on the slot's host: "no session {name}" when the
/// host no longer lists it, the request's sentence when the list cannot be
/// had, else what the terminal host's reader start answers.
std::expected<std::shared_ptr<RemotePtySession>, std::string> create_remote_terminal(
    RemoteTerminalHost& terminals, std::shared_ptr<ConnectionSlot> slot, const std::string& session, PtySize size);

/// Stores the size, tells the host while the session is attached (a failure
/// is dropped) and records it with the terminal.
void resize_remote_pty(RemotePtySession& session, PtySize size, RemoteTerminalHost& terminals);

/// Types `bytes` into the session: on the attached stream, else (or when that
/// send fails) queued for the next attach, in order. Not UTF-8, or once the
/// session ended or a kill was asked for: the failure's text.
std::expected<void, std::string> remote_session_write(RemotePtySession& session, std::string_view bytes);
/// Asks the host to end the session, now while attached, else at the next attach.
void remote_session_kill(RemotePtySession& session);
/// Sends the queued input in order while attached; a failed send stays first.
/// The caller holds the session's mutex.
void flush_pending_input(RemotePtySession& session);
/// Lets go of the session's link; input the server may not have had goes
/// back first in the queue when the server writes each input once. The
/// caller holds the session's mutex.
void detach_link(RemotePtySession& session);

}  // namespace server_connection
}  // namespace tarn::remote
