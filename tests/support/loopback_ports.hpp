#pragma once
// Loopback TCP ports in tests. A port found free, let go and handed to another
// program can be taken by someone else first; so a test holds the ports it
// means to keep unanswered, and checks that a program it started listens on
// the port it was told, not that something answers there.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "support/proc_files.hpp"

namespace test_support {

/// A loopback TCP port held for the object's life: listening, its connections
/// wait in the backlog and are never answered; or bound only, so every
/// connection is refused. No other program can take it meanwhile. The system
/// picks the port unless one is given.
class HeldPort {
 public:
  explicit HeldPort(bool listening, std::uint16_t wanted = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(wanted);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0) return;
    if (listening && ::listen(fd_, 128) != 0) return;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) port_ = ntohs(address.sin_port);
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  /// 0 when the port could not be had.
  int port() const { return port_; }
  std::string text() const { return std::to_string(port_); }

 private:
  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port_ = 0;
};

/// A loopback port free right now. Only for a program that must be told its
/// port: another may take it before that program binds it, so its start is
/// tried again when it finds the port taken.
inline int unused_port() { return HeldPort(false).port(); }

/// A loopback port free now that only a program told this very number takes:
/// below the range the system hands out to outgoing connections and to binds
/// of port 0, so no other test's connection or listener gets it while the
/// program told it waits to bind it. An error when that range leaves no
/// free port below it.
inline std::expected<int, std::string> port_to_bind_later() {
  std::istringstream range(proc_text("/proc/sys/net/ipv4/ip_local_port_range"));
  int lowest_handed_out = 0;
  range >> lowest_handed_out;
  constexpr int kFirst = 10000;
  if (lowest_handed_out <= kFirst) {
    return std::unexpected("the system hands out ports from " + std::to_string(lowest_handed_out) +
                           " up, leaving none below for tests");
  }
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<int> ports(kFirst, lowest_handed_out - 1);
  for (int tries = 0; tries < 100; ++tries) {
    const int port = ports(pick);
    if (HeldPort(false, static_cast<std::uint16_t>(port)).port() == port) return port;
  }
  return std::unexpected("no free loopback port between " + std::to_string(kFirst) + " and " +
                         std::to_string(lowest_handed_out));
}

/// A connection to 127.0.0.1:port, or -1 when it is refused.
inline int connect_local(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Sends `request` to 127.0.0.1:port and reads the answer until the server
/// closes, or until a read waits longer than `limit` when one is given;
/// "refused" when nothing listens.
inline std::string exchange_raw(std::uint16_t port, const std::string& request,
                                std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  const int fd = connect_local(port);
  if (fd < 0) return "refused";
  if (limit) {
    const timeval wait{.tv_sec = static_cast<time_t>(limit->count() / 1000),
                       .tv_usec = static_cast<suseconds_t>(limit->count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return answer;
}

/// Whether the peer of `fd` has sent anything (or closed), without waiting.
inline bool peer_spoke(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
}

/// This process's descriptor listening on loopback TCP `port`, or -1: what
/// a program holding it could break.
inline int listener_of(std::uint16_t port) {
  for (const int fd : open_descriptors(::getpid())) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) continue;
    if (address.sin_family == AF_INET && ntohs(address.sin_port) == port) return fd;
  }
  return -1;
}

/// The TCP ports process `pid` listens on, in its own network namespace.
inline std::set<int> listening_ports(pid_t pid) {
  const std::filesystem::path process = "/proc/" + std::to_string(pid);
  std::set<std::string> sockets;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(process / "fd", error)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
  }
  std::set<int> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::istringstream rows(proc_text(process / "net" / table));
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // 0A: listening; the inode tells this process's sockets from others'.
      if (state != "0A" || !sockets.contains(inode)) continue;
      if (const auto colon = local.rfind(':'); colon != std::string::npos) {
        ports.insert(static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16)));
      }
    }
  }
  return ports;
}

}  // namespace test_support
