#pragma once
// How the GitHub connector reaches the network without knowing the desktop's
// HTTP client: HTTPS only, no proxy, no redirects followed (a 3xx is an
// answer), every status handed back, one overall time-out, and the body read
// through a byte cap. The desktop hands in its client through this interface.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarn_github {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order under these spellings
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{5000};  // the whole exchange
  std::size_t max_body = 2 * 1024 * 1024;   // a longer body ends the exchange as TooLarge
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;
  /// The first header named `name`, ASCII case ignored.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpFailure {
  enum class Kind {
    TimedOut,   // the overall time-out passed
    TooLarge,   // the body passed `max_body`
    Transport,  // connecting, TLS, a broken answer
  };
  Kind kind = Kind::Transport;
  std::string detail;  // for the log only: never shown to a user or a bot
  /// TooLarge only: the status and headers, and the body up to the cap, so a
  /// refusal's status still counts however long its body.
  HttpResponse partial;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual std::expected<HttpResponse, HttpFailure> send(const HttpRequest& request) = 0;
};

}  // namespace tarn_github
