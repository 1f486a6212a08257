#include "server/tunnel.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "server/state_folder.hpp"

namespace tarn_server::tunnel {

namespace wire = remote_wire;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kInputWait{50};

// A connected socket, or the errno of the failed attempt.
std::expected<int, int> connect_loopback(std::uint16_t port, bool v6) {
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  int done = 0;
  if (v6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    done = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  if (done != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(code);
  }
  return fd;
}

// Every byte, or false on a failure (its send time-out included) or a send of nothing.
bool send_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

bool registered(Link& link, std::uint32_t channel) { return link.state().gates.contains(channel); }

// The channel's events can no longer be delivered: its gate goes, and
// streamFailed follows when the channel is closed.
void mark_failed(Link& link, std::uint32_t channel) {
  auto held = link.lock();
  fail_channel(link.state(), channel);
}

}  // namespace

void tunnel_reader(int fd, std::uint32_t channel, Link& link, std::shared_ptr<TunnelShared> shared) {
  std::vector<std::uint8_t> buffer(kReadChunk);
  wire::ServerEvent last = wire::event::TunnelClosed{};
  while (true) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got > 0) {
      if (send_event(link, channel, wire::event::TunnelData{{buffer.begin(), buffer.begin() + got}})) continue;
      break;
    }
    if (got < 0) last = wire::event::TunnelError{os_error_text(errno)};
    break;
  }
  (void)send_event(link, channel, std::move(last));
  shared->host_side_finished.store(true);
  ::close(fd);
}

void tunnel_io_thread(ControlReceiver controls, std::uint16_t port, Link& link, std::uint32_t channel) {
  auto finish = [&](int fd) {
    if (fd >= 0) ::close(fd);
    auto held = link.lock();
    (void)close_channel(link, channel);
  };
  auto fail = [&](int fd, std::string message) {
    (void)send_event(link, channel, wire::event::TunnelError{std::move(message)});
    finish(fd);
  };

  auto connected = connect_loopback(port, false);
  if (!connected) connected = connect_loopback(port, true);
  if (!connected) {
    return fail(-1, fmt::format("Nothing is listening on port {} on this host: {}", port, os_error_text(connected.error())));
  }
  const int fd = *connected;
  const timeval limit{5, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return fail(fd, "Could not set the tunnel write timeout.");
  }
  const int reader_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reader_fd < 0) return fail(fd, os_error_text(errno));
  auto shared = std::make_shared<TunnelShared>();
  std::thread reader;
  try {
    reader = std::thread(tunnel_reader, reader_fd, channel, std::ref(link), shared);
  } catch (const std::system_error& error) {
    ::close(reader_fd);
    return fail(fd, fmt::format("Could not start the tunnel: {}", error.what()));
  }

  while (!shared->host_side_finished.load()) {
    auto next = controls.receive_until(Clock::now() + kInputWait);
    if (next.status == wire::ReceiveStatus::Timeout) continue;
    if (next.status == wire::ReceiveStatus::Closed) {
      ::shutdown(fd, SHUT_RDWR);
      break;
    }
    if (auto* data = std::get_if<control::TunnelData>(&*next.item)) {
      bool open = false;
      {
        auto held = link.lock();
        open = registered(link, channel);
      }
      if (!open) {
        ::shutdown(fd, SHUT_RDWR);
        break;
      }
      if (!send_all(fd, data->data)) {
        mark_failed(link, channel);
        ::shutdown(fd, SHUT_RDWR);
        break;
      }
      bool credited = false;
      {
        auto held = link.lock();
        credited = registered(link, channel) && link.write_frame(channel, wire::message::TunnelCredit{}).has_value();
      }
      if (!credited) {
        ::shutdown(fd, SHUT_RDWR);
        break;
      }
    } else if (std::holds_alternative<control::TunnelClose>(*next.item)) {
      (void)::shutdown(fd, SHUT_WR);
    }
  }
  // The shut-down socket ends the reader at once; a reader waiting for
  // credit is woken when the channel's gate closes.
  reader.join();
  finish(fd);
}

}  // namespace tarn_server::tunnel
