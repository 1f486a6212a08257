#pragma once
// The small HTTP/1.1 server side that the sign-ins' loopback callbacks need:
// a listener on 127.0.0.1 with a port the system picks, loopback peers only,
// the request heads of its connections read side by side, each with a size
// limit and a deadline of its own, their checks, and one answer before each
// connection closes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarn::bots::callback_http {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t kHeadLimit = 16384;

class Listener {
 public:
  /// Binds 127.0.0.1 with a port the system chooses, non-blocking; the system's text on failure.
  static std::expected<Listener, std::string> open();
  std::uint16_t port() const { return port_; }
  /// "127.0.0.1:{port}", what a callback's Host must say.
  std::string authority() const;
  /// Waits up to `wait` for a connection; none when nobody came. Connections
  /// from peers that are not loopback are closed unanswered and skipped.
  std::expected<std::optional<tarn_core::UniqueFd>, std::string> accept(std::chrono::milliseconds wait);
  /// Releases the port: later connections are refused by the system.
  void close() { fd_.reset(); }
  bool is_open() const { return fd_.get() >= 0; }
  /// The listening socket, to wait on; -1 once closed.
  int fd() const { return fd_.get(); }

 private:
  tarn_core::UniqueFd fd_;
  std::uint16_t port_ = 0;
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
};

/// A connection whose request head came in, up to and with its empty line;
/// `head` is none when it was longer than kHeadLimit, the peer stopped, or
/// its time ran out.
struct Arrival {
  tarn_core::UniqueFd connection;
  std::optional<std::string> head;
};

/// Reads the heads of a listener's connections side by side, so that one
/// that sends nothing holds up only itself: never the browser's redirect.
class HeadReader {
 public:
  /// Each connection has `head_wait` from its accept for its whole head.
  HeadReader(Listener& listener, std::chrono::milliseconds head_wait)
      : listener_(listener), head_wait_(head_wait) {}

  /// Waits up to `wait` for a head to come in or fail, accepting meanwhile;
  /// none when none did. The system's text when the listener fails.
  std::expected<std::optional<Arrival>, std::string> next(std::chrono::milliseconds wait);

 private:
  struct Reading {
    tarn_core::UniqueFd connection;
    std::string head;
    Clock::time_point deadline;
  };
  Listener& listener_;
  std::chrono::milliseconds head_wait_;
  std::vector<Reading> reading_;
};

/// A request line of exactly "METHOD TARGET HTTP/1.x" and header fields with
/// visible names; none for anything else.
std::optional<RequestHead> parse_head(std::string_view head);

/// A bodiless request for `authority`: exactly one Host naming it, no
/// Transfer-Encoding, a Content-Length only as "0".
bool plain_request_for(const RequestHead& head, std::string_view authority);

/// Writes one whole answer within 2 seconds; a failure is ignored, the browser may be gone.
void send_all(int fd, std::string_view text);

}  // namespace tarn::bots::callback_http
