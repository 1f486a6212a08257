#pragma once
// One outbound HTTP exchange over libcurl with the caller in control: an
// overall time-out, redirects never followed unless asked, every status
// handed back, the answer's head seen before its body, the body read as it
// arrives, and a check the caller answers or a switch another thread flips
// to end the exchange early.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// Stops the exchanges of one job from another thread, at once.
class TransferStop {
 public:
  /// The job starts: stop() counts from now until finish().
  void arm();
  /// The job is over; a stop() from now on changes nothing.
  void finish();
  /// Ends the armed job's exchange under way and every later one; nothing when none is armed.
  void stop();
  /// Whether stop() was called since arm().
  bool stopped() const;

 private:
  friend class StopLink;
  mutable std::mutex lock_;
  bool armed_ = false;
  bool stopped_ = false;
  void* multi_ = nullptr;  // the exchange under way, woken by stop()
};

/// An answer that brings fewer than `bytes_per_second` body bytes a second,
/// measured over each span of `over`, is given up.
struct SlowLimit {
  std::uint64_t bytes_per_second = 1;
  std::chrono::seconds over{60};
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order under these spellings
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // connecting, sending and reading the whole body
  /// Asked now and then while the exchange runs; true ends it.
  std::function<bool()> cancelled;
  /// How many redirects are followed, to http and https only; at 0 a redirect is the answer.
  long redirects = 0;
  /// When set, connecting alone may take no longer.
  std::optional<std::chrono::milliseconds> connect_timeout;
  /// When set, the answer's head must be in within this time, counted from
  /// the start, else the exchange ends as TimedOut.
  std::optional<std::chrono::milliseconds> head_timeout;
  /// When set, a slower answer ends the exchange as TooSlow.
  std::optional<SlowLimit> slowest;
  /// When set, its stop() ends the exchange at once, even one waiting on a silent server.
  TransferStop* stop = nullptr;
  /// Goes straight to the host even when the environment names a proxy.
  bool no_proxy = false;
};

/// The status line and header fields of the answer.
struct Head {
  long status = 0;
  Headers headers;
  /// The body's length as the server announced it, if it did.
  std::optional<std::uint64_t> length;
  /// The first field named `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Failure {
  enum class Kind {
    TimedOut,   // the overall time-out passed
    TooSlow,    // the answer came slower than the request's slowest rate
    Ended,      // the caller's head or body handler, its cancel check or its stop switch ended it
    Transport,  // connecting, name lookup, TLS, a header that cannot be sent, a broken answer, a refused redirect
  };
  Kind kind = Kind::Transport;
  std::string detail;  // libcurl's text
  /// Transport only: no connection was made at all (the host's name did not
  /// resolve, or nothing answered at its address), as when offline.
  bool no_connection = false;
  /// Transport only: connecting took longer than the request's connect time-out.
  bool connect_timed_out = false;
};

/// Answers false to stop reading.
using HeadHandler = std::function<bool(const Head&)>;
using BodyHandler = std::function<bool(std::string_view bytes)>;

/// Runs `request`: `on_head` once the head is in (before any body byte), then
/// `on_body` with each piece. The head, or why the exchange ended.
std::expected<Head, Failure> exchange(const Request& request, const HeadHandler& on_head,
                                      const BodyHandler& on_body);

}  // namespace tarn::http
