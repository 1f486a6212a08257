#pragma once
// One client connection: the hello with the token, the request loop, the
// dispatch of each request, and the writer thread that drains its queue.

#include <memory>
#include <optional>

#include "pty_daemon/client_handle.hpp"
#include "pty_daemon/server_state.hpp"

namespace pty_daemon::server {

/// Longest first line read before the client has proved itself; a hello with
/// a 64-character token is about a hundred bytes.
inline constexpr size_t kFirstLineLimit = 4096;
/// A connection that has not sent its hello by then is refused and closed, so
/// silent connections cannot pile up to the descriptor limit.
inline constexpr std::chrono::seconds kGreetingTime{3};
/// A client that leaves its socket full this long, reading nothing that makes
/// room there, is cut.
inline constexpr std::chrono::seconds kSendTimeout{5};

/// An accepted socket, closed when the last of the reader and writer lets go.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

/// Serves one accepted connection until it ends (runs on its own thread).
void handle_connection(std::shared_ptr<Server> server, std::shared_ptr<Socket> socket);

/// Runs one request of an authenticated client; the reply, or none when the
/// request streams its own messages (attach, attachAfter).
std::optional<Message> handle_request(Server& server, const Request& request,
                                      const std::shared_ptr<ClientHandle>& client);

/// Writer thread body: writes queued lines in order; after a cut it writes
/// the fell-behind error last and shuts the socket down.
void client_writer(std::shared_ptr<ClientQueue> queue, std::shared_ptr<Socket> socket);

}  // namespace pty_daemon::server
