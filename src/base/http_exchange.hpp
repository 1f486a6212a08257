#pragma once
// One outbound HTTP exchange over libcurl with the caller in control: an
// overall time-out, redirects never followed, every status handed back, the
// answer's head seen before its body, the body read as it arrives, and a
// check the caller answers to end the exchange early.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // sent in this order under these spellings
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // connecting, sending and reading the whole body
  /// Asked now and then while the exchange runs; true ends it.
  std::function<bool()> cancelled;
};

/// The status line and header fields of the answer.
struct Head {
  long status = 0;
  Headers headers;
  /// The first field named `name` (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Failure {
  enum class Kind {
    TimedOut,   // the overall time-out passed
    Ended,      // the caller's head or body handler, or its cancel check, ended it
    Transport,  // connecting, name lookup, TLS, a header that cannot be sent, a broken answer
  };
  Kind kind = Kind::Transport;
  std::string detail;  // libcurl's text
};

/// Answers false to stop reading.
using HeadHandler = std::function<bool(const Head&)>;
using BodyHandler = std::function<bool(std::string_view bytes)>;

/// Runs `request`: `on_head` once the head is in (before any body byte), then
/// `on_body` with each piece. The head, or why the exchange ended.
std::expected<Head, Failure> exchange(const Request& request, const HeadHandler& on_head,
                                      const BodyHandler& on_body);

}  // namespace tarn::http
