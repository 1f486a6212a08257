#include "bots/accounts/callback_http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "base/loopback_peer.hpp"

namespace tarn::bots::callback_http {
namespace {

std::string system_text() { return std::strerror(errno); }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}


// Connections whose heads are read at once; the browser opens a few at most.
constexpr std::size_t kMostReading = 16;

enum class HeadRead { More, Complete, Failed };

// Adds what `fd` has ready to `head`: Complete once the empty line is in
// (`head` then ends with it), Failed past kHeadLimit or when the peer stopped.
HeadRead take_head_bytes(int fd, std::string& head) {
  char piece[1024];
  const std::size_t room = std::min(sizeof piece, kHeadLimit + 1 - head.size());
  const ssize_t got = ::recv(fd, piece, room, MSG_DONTWAIT);
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return HeadRead::More;
  if (got <= 0) return HeadRead::Failed;
  const std::size_t searched = head.size() < 3 ? 0 : head.size() - 3;
  head.append(piece, static_cast<std::size_t>(got));
  if (const std::size_t end = head.find("\r\n\r\n", searched); end != std::string::npos) {
    if (end + 4 > kHeadLimit) return HeadRead::Failed;
    head.resize(end + 4);
    return HeadRead::Complete;
  }
  return head.size() > kHeadLimit ? HeadRead::Failed : HeadRead::More;
}

}  // namespace

std::expected<Listener, std::string> Listener::open() {
  Listener listener;
  listener.fd_ = tarn_core::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (listener.fd_.get() < 0) return std::unexpected(system_text());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd_.get(), 16) != 0) {
    return std::unexpected(system_text());
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::unexpected(system_text());
  }
  listener.port_ = ntohs(address.sin_port);
  return listener;
}

std::string Listener::authority() const { return "127.0.0.1:" + std::to_string(port_); }

std::expected<std::optional<tarn_core::UniqueFd>, std::string> Listener::accept(std::chrono::milliseconds wait) {
  pollfd ready{.fd = fd_.get(), .events = POLLIN, .revents = 0};
  const int polled = ::poll(&ready, 1, static_cast<int>(wait.count()));
  if (polled < 0 && errno != EINTR) return std::unexpected(system_text());
  if (polled <= 0) return std::nullopt;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  tarn_core::UniqueFd connection(
      ::accept4(fd_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (connection.get() < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return std::nullopt;
    return std::unexpected(system_text());
  }
  if (!net::is_loopback_peer(peer)) return std::nullopt;  // closed without a word
  return std::optional<tarn_core::UniqueFd>(std::move(connection));
}

std::expected<std::optional<Arrival>, std::string> HeadReader::next(std::chrono::milliseconds wait) {
  const auto until = Clock::now() + wait;
  std::vector<pollfd> watched;
  for (;;) {
    const auto now = Clock::now();
    auto soonest = until;
    for (auto reading = reading_.begin(); reading != reading_.end(); ++reading) {
      if (reading->deadline <= now) {
        Arrival late{std::move(reading->connection), std::nullopt};
        reading_.erase(reading);
        return std::optional<Arrival>(std::move(late));
      }
      soonest = std::min(soonest, reading->deadline);
    }
    if (now >= until) return std::nullopt;
    watched.clear();
    for (const Reading& reading : reading_) watched.push_back({reading.connection.get(), POLLIN, 0});
    // Past this many, newcomers wait in the backlog until a head is done.
    const bool accepting = listener_.is_open() && reading_.size() < kMostReading;
    if (accepting) watched.push_back({listener_.fd(), POLLIN, 0});
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - now);
    const int polled = ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    if (polled < 0 && errno != EINTR) return std::unexpected(system_text());
    if (polled <= 0) continue;
    for (std::size_t i = 0; i < reading_.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const HeadRead read = take_head_bytes(reading_[i].connection.get(), reading_[i].head);
      if (read == HeadRead::More) continue;
      Arrival done{std::move(reading_[i].connection), std::nullopt};
      if (read == HeadRead::Complete) done.head = std::move(reading_[i].head);
      reading_.erase(reading_.begin() + static_cast<std::ptrdiff_t>(i));
      return std::optional<Arrival>(std::move(done));
    }
    if (accepting && watched.back().revents != 0) {
      while (reading_.size() < kMostReading) {
        auto accepted = listener_.accept(std::chrono::milliseconds(0));
        if (!accepted) return std::unexpected(std::move(accepted.error()));
        if (!*accepted) break;
        reading_.push_back(Reading{std::move(**accepted), {}, Clock::now() + head_wait_});
      }
    }
  }
}

std::optional<RequestHead> parse_head(std::string_view head) {
  std::size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
  RequestHead request{.method = std::string(line.substr(0, first)),
                      .target = std::string(line.substr(first + 1, second - first - 1)),
                      .version = std::string(line.substr(second + 1)),
                      .headers = {}};
  if (request.method.empty() || request.target.empty() ||
      (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
    return std::nullopt;
  }
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const std::size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == at) break;  // the empty line
    const std::string_view field = head.substr(at, end - at);
    const std::size_t colon = field.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), [](unsigned char c) { return c >= 0x21 && c <= 0x7e; })) {
      return std::nullopt;
    }
    std::string_view value = field.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(name), std::string(value));
    at = end + 2;
  }
  return request;
}

bool plain_request_for(const RequestHead& head, std::string_view authority) {
  int hosts = 0;
  bool host_matches = false;
  for (const auto& [name, value] : head.headers) {
    const std::string key = lower(name);
    if (key == "transfer-encoding") return false;
    if (key == "content-length" && value != "0") return false;
    if (key == "host") {
      ++hosts;
      host_matches = value == authority;
    }
  }
  return hosts == 1 && host_matches;
}

void send_all(int fd, std::string_view text) {
  std::size_t sent = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (sent < text.size() && Clock::now() < deadline) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      (void)::poll(&ready, 1, 100);
      continue;
    }
    return;
  }
}

}  // namespace tarn::bots::callback_http
