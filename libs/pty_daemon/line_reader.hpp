#pragma once
// Buffered line reading from a file descriptor: lines end at "\n", one "\r"
// before it is dropped, and a last line cut off by the end is still a line.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>

namespace pty_daemon {

class LineReader {
 public:
  explicit LineReader(int fd, size_t buffer_size = 8192) : fd_(fd), chunk_(buffer_size) {}

  enum class Fault { ReadError, TooLong, TimedOut };

  /// The next line without its end; none at the end of the stream. A line
  /// longer than `limit` bytes (when given) is refused as TooLong; one not
  /// complete by `deadline` (when given) as TimedOut.
  std::expected<std::optional<std::string>, Fault> next(
      std::optional<size_t> limit = std::nullopt,
      std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  int fd_;
  size_t chunk_;
  std::string buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace pty_daemon
