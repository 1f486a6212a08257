#pragma once
// What the host sends the desktop, written as fast as the desktop reads and
// never waited for: the loop goes on reading Chromium meanwhile. Messages go
// out in order; log events wait behind all of them, held in a bounded queue.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "browser_protocol/host_protocol.hpp"
#include "cdp_pipe.hpp"
#include "log_queue.hpp"

namespace tarn_browser_host {

class DesktopWriter {
 public:
  /// Writes on `fd`, which it makes non-blocking; the caller keeps it open.
  explicit DesktopWriter(int fd);

  /// Queues one message ahead of every held log event and writes what the socket takes.
  void send(const bp::FromHost& message);
  /// `send` for a message encoded already: one line and its line break.
  void send_line(std::string_view line);
  /// Holds one log event of `page` and writes what the socket takes.
  void send_log(bp::PageNumber page, LogKind kind, CdpEvent event);
  /// Drops the log events `page` still holds.
  void forget_logs(bp::PageNumber page) { logs_.forget(page); }
  void console_gap(bp::PageNumber page) { logs_.console_gap(page); }

  /// Writes what the socket takes now. False once a write has failed.
  bool flush();
  /// Whether anything may go once the socket takes it.
  bool wants_socket(Clock::time_point now) const;
  /// When held log events may go next; none when none is held.
  std::optional<Clock::time_point> next_release(Clock::time_point now) const { return logs_.next_release(now); }
  bool broken() const { return broken_; }

  /// At the end: the messages still queued, not the held log events, within `limit`.
  void finish(std::chrono::milliseconds limit);

 private:
  int fd_;
  std::string out_;
  std::size_t written_ = 0;
  LogQueue logs_;
  bool broken_ = false;
};

}  // namespace tarn_browser_host
