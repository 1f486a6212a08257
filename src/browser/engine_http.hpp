#pragma once
// The engine's HTTP client: one GET per call with a fresh libcurl handle,
// 20 seconds to connect, an overall deadline and a slowest rate per request,
// redirects followed (http and https only), a status of 400 or above a
// failure, and a switch that stops the transfer from another thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::browser {

/// Receives the body in order. `announced` is the length the server gave, if
/// any; answering false stops the transfer.
using BodySink = std::function<bool(std::string_view bytes, std::optional<std::uint64_t> announced)>;

/// How long one request may take.
struct HttpLimits {
  /// The whole request, connecting included.
  std::chrono::seconds deadline{30};
  /// An answer slower than `slowest` bytes a second over `slow_for` is given up.
  std::uint64_t slowest = 1;
  std::chrono::seconds slow_for{60};
};

/// Stops the transfers of one job from another thread, at once.
class TransferStop {
 public:
  /// The job starts: stop() counts from now until finish().
  void arm();
  /// The job is over; a stop() from now on changes nothing.
  void finish();
  /// Ends the armed job's transfer under way and every later one; nothing when none is armed.
  void stop();
  /// Whether stop() was called since arm().
  bool stopped() const;

 private:
  friend class TransferRun;
  mutable std::mutex lock_;
  bool armed_ = false;
  bool stopped_ = false;
  void* multi_ = nullptr;  // the transfer under way, woken by stop()
};

/// The client's error text on failure; a stopped transfer fails too.
std::expected<void, std::string> http_get(const std::string& address, const BodySink& sink,
                                          const HttpLimits& limits = {}, TransferStop* stop = nullptr);

/// The whole body as UTF-8 text of at most 10 MiB.
std::expected<std::string, std::string> http_get_text(const std::string& address, const HttpLimits& limits = {},
                                                      TransferStop* stop = nullptr);

}  // namespace tarn::browser
