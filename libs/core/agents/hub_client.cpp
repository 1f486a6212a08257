/*
 * Carries one request to the hub over a Unix stream socket and returns the raw answer bytes,
 * without parsing the HTTP in them. build_request makes the text and exchange sends it, reporting
 * the step that failed so that a caller can tell an unreachable hub from one that went silent.
 * When the process is refused a socket and a door is given, door_exchange does the whole job
 * instead.
 */
#include "core/agents/hub_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/agents/hub_door.hpp"
#include "core/unique_fd.hpp"

namespace tarn_core::agents::hub_client {
namespace {

// Splits the limit into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. A zero limit
// means no timeout to the kernel, so the call could then wait without end.
bool set_limit(int fd, int option, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

// The headers come without line ends; an empty one would form the blank line that ends the head
// too early.
std::string build_request(std::string_view path, std::string_view first_header, std::string_view second_header,
                          std::string_view body) {
  return fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\n{}\r\n{}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", path,
      first_header, second_header, body.size(), body);
}

std::expected<std::string, Failure> exchange(const std::string& socket_path, std::string_view request,
                                             const Exchange& how) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, which leaves room for the closing zero byte that
  // the zeroed struct supplies.
  if (socket_path.empty() || socket_path.size() >= sizeof address.sun_path) return std::unexpected(Failure::Connect);
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) {
    // Only a refusal to create the socket leads to the door; a failed connect below does not.
    if ((errno == EACCES || errno == EPERM) && !how.door.empty()) return door_exchange(how.door, request, how);
    return std::unexpected(Failure::Connect);
  }
  // The send limit bounds the connect too: a hub whose queue is full (a
  // frozen desktop) fails it instead of holding the agent's hook.
  if (!set_limit(socket.get(), SO_SNDTIMEO, how.write_limit)) return std::unexpected(Failure::Connect);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(Failure::Connect);
  }

  while (!request.empty()) {
    // MSG_NOSIGNAL turns a hub that has gone away into an error here, where SIGPIPE would by
    // default end the process. A short write is normal, so the loop drops what was sent and goes
    // on.
    const ssize_t wrote = ::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return std::unexpected(Failure::Write);
    request.remove_prefix(static_cast<std::size_t>(wrote));
  }

  if (!set_limit(socket.get(), SO_RCVTIMEO, how.read_limit)) return std::unexpected(Failure::Read);
  std::string answer;
  char buffer[4096];
  while (!how.read_at_most || answer.size() < *how.read_at_most) {
    std::size_t want = sizeof buffer;
    // Never asks for more than is still allowed: with a cap of 5000, a full first read of 4096
    // leaves 904 for the next.
    if (how.read_at_most) want = std::min(want, *how.read_at_most - answer.size());
    const ssize_t got = ::recv(socket.get(), buffer, want, 0);
    if (got < 0 && errno == EINTR) continue;
    // Must come before the general error check, or a reset with no answer would be reported as
    // Read. After some bytes have arrived, a reset is a Read failure and an end completes the
    // answer.
    if (answer.empty() && (got == 0 || (got < 0 && errno == ECONNRESET))) return std::unexpected(Failure::NoAnswer);
    if (got < 0) return std::unexpected(Failure::Read);
    if (got == 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    if (how.single_read) break;
  }
  return answer;
}

}  // namespace tarn_core::agents::hub_client
