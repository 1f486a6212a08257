#pragma once
// The live stream of a running capture: a loopback HTTP/1.1 server on its own
// thread "tarn-performance-live" that answers `GET /v1/live` with a bearer
// token by server-sent events, one "metrics" event per capture cycle. At most
// two readers; a third is told the service is busy; everything unexpected is
// refused with 403.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "performance/capture.hpp"
#include "performance/sample_records.hpp"

namespace tarn::performance::live {

inline constexpr std::size_t kMostFrame = 16384;
inline constexpr std::size_t kMostHead = 4096;

inline constexpr std::string_view kAccepted =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
    "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n: ready\n\n";
inline constexpr std::string_view kRefused =
    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kBusy =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kKeepalive = ": keepalive\n\n";

/// Whether a request head (without its final empty line) may read the stream:
/// exactly the one request line, one Host equal to `host`, one Authorization
/// "Bearer <token>", and no Origin, Content-Length or Transfer-Encoding.
bool request_is_allowed(std::string_view head, std::string_view host, std::string_view token);

/// Appends `bytes` when the buffer stays within 16384 bytes; false, unchanged, otherwise.
bool bounded_buffer_write(std::string& buffer, std::string_view bytes);

/// The whole "metrics" event of one record; none when it does not fit or holds a line break.
std::optional<std::string> metrics_frame(const LiveMetrics& metrics);

struct EndpointCore;

/// A running stream; stopping closes every reader without a last event.
class RunningEndpoint final : public LiveEndpoint {
 public:
  RunningEndpoint(std::shared_ptr<EndpointCore> core, std::string url, std::string token);
  ~RunningEndpoint() override;
  const std::string& url() const override { return url_; }
  const std::string& token() const override { return token_; }
  void publish(const LiveMetrics& metrics) override;
  void stop() override;

 private:
  std::shared_ptr<EndpointCore> core_;
  std::string url_;
  std::string token_;
};

/// Binds 127.0.0.1 on a port the system picks, makes a fresh token and starts the thread.
std::expected<std::unique_ptr<RunningEndpoint>, std::error_code> start_live_endpoint();

}  // namespace tarn::performance::live
