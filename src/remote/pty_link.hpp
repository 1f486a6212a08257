#pragma once
// What the link does for a terminal of an SSH worktree, whose pseudo-terminal
// lives in the server's daemon on the host: attaching to a session the host
// still holds and passing a new size on. The terminal itself belongs to the
// terminal manager, which lies above this folder; it registers its session
// host at setup.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "remote/server_connection.hpp"

namespace tarn::remote {

struct PtySize {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  friend bool operator==(const PtySize&, const PtySize&) = default;
};

/// The part of a remote terminal session that the link reads and changes.
struct RemotePtySession {
  RemotePtySession(std::string id, std::shared_ptr<server_connection::ConnectionSlot> host, PtySize size)
      : id(std::move(id)), host(std::move(host)), size(size) {}

  const std::string id;  // the session's name on the host
  const std::shared_ptr<server_connection::ConnectionSlot> host;

  std::mutex mutex;
  // Under `mutex`: the size sent with each attach, and the stream of the
  // current attachment (no link while detached).
  PtySize size;
  std::shared_ptr<server_connection::Link> link;
  std::uint32_t stream = 0;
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

}  // namespace server_connection
}  // namespace tarn::remote
