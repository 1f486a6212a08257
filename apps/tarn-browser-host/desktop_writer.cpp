/*
 * Queues messages in out_ and sends them over a socket without blocking. Replies and lines are
 * appended directly, while log events wait in logs_ and enter out_ one at a time when it has run
 * empty. After a failed send, broken_ makes further sends do nothing.
 */
#include "desktop_writer.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace tarn_browser_host {

namespace {

// Written bytes are cut from the front once this many have gone.
constexpr std::size_t kCompactFrom = 1 << 20;

}  // namespace

DesktopWriter::DesktopWriter(int fd) : fd_(fd) {
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

void DesktopWriter::send(const bp::FromHost& message) {
  if (broken_) return;
  out_ += bp::encode_from_host(message);
  flush();
}

void DesktopWriter::send_line(std::string_view line) {
  if (broken_) return;
  // Added as given: the caller supplies the line's end.
  out_ += line;
  flush();
}

void DesktopWriter::send_log(bp::PageNumber page, LogKind kind, CdpEvent event) {
  if (broken_) return;
  logs_.push(page, kind, std::move(event.method), std::move(event.params), std::move(event.unread));
  flush();
}

// True when bytes are left over or a log event is due by `now`; one held for later does not count.
bool DesktopWriter::wants_socket(Clock::time_point now) const {
  if (written_ < out_.size()) return true;
  const auto release = logs_.next_release(now);
  return release && *release <= now;
}

bool DesktopWriter::flush() {
  const auto now = Clock::now();
  while (!broken_) {
    if (written_ == out_.size()) {
      out_.clear();
      written_ = 0;
      // A log event goes only once everything before it is out, so a reply
      // waits behind one line of a log at most.
      auto next = logs_.pop(now);
      if (!next) return true;
      out_ = bp::encode_from_host(*next);
    }
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process.
    const ssize_t put = ::send(fd_, out_.data() + written_, out_.size() - written_, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    // The socket is full; the rest stays in out_ for the next flush.
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (put <= 0) {
      broken_ = true;
      break;
    }
    written_ += static_cast<std::size_t>(put);
  }
  // Matters only under a backlog, since a drained buffer is cleared above. Erasing moves the
  // remaining bytes, so it is not done after every send.
  if (written_ >= kCompactFrom) {
    out_.erase(0, written_);
    written_ = 0;
  }
  return !broken_;
}

void DesktopWriter::finish(std::chrono::milliseconds limit) {
  // Queued log events are dropped, so the time limit goes to what is already in out_.
  logs_ = LogQueue();
  const auto until = Clock::now() + limit;
  while (flush() && written_ < out_.size()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    pollfd fd{fd_, POLLOUT, 0};
    // Waits at least 1 ms, and an interrupted poll simply goes round again with the time that is
    // left.
    if (::poll(&fd, 1, static_cast<int>(std::max<long>(left, 1))) < 0 && errno != EINTR) return;
  }
}

}  // namespace tarn_browser_host
