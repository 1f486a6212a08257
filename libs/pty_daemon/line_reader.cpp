/*
 * Collects bytes from the descriptor in chunks and cuts them into lines. Unread bytes stay in the
 * buffer from start_ on between calls, so one read may serve several lines and a line may span
 * several reads. The deadline is checked only before a read, so a complete line already buffered
 * is returned even when it has passed.
 */
#include "pty_daemon/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pty_daemon {

namespace {

// Waits until `fd` is readable or `deadline` passes; false on the latter.
bool readable_by(int fd, std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Rounded up so that 0.4 ms left waits 1 ms instead of counting as expired. Recomputed on each
    // turn, so interrupted polls do not extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read reports the failure
  }
}

}  // namespace

std::expected<std::optional<std::string>, LineReader::Fault> LineReader::next(
    std::optional<size_t> limit, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Marks how far the search for "\n" has got, so a long line is not searched from its start after
  // every read.
  size_t scanned = start_;
  while (true) {
    const char* data = buffer_.data();
    const void* lf = scanned < buffer_.size() ? std::memchr(data + scanned, '\n', buffer_.size() - scanned) : nullptr;
    if (lf != nullptr) {
      const size_t end = static_cast<size_t>(static_cast<const char*>(lf) - data);
      size_t line_end = end;
      // The bound keeps an empty line from looking at a byte before start_.
      if (line_end > start_ && buffer_[line_end - 1] == '\r') --line_end;
      if (limit && line_end - start_ > *limit) return std::unexpected(Fault::TooLong);
      std::string line(buffer_, start_, line_end - start_);
      start_ = end + 1;
      if (start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
      }
      return std::optional<std::string>(std::move(line));
    }
    scanned = buffer_.size();
    // One byte over is tolerated because it may be the "\r" of the line end. With a limit of 4,
    // five unfinished bytes wait for more and six are refused.
    if (limit && buffer_.size() - start_ > *limit + 1) return std::unexpected(Fault::TooLong);
    if (ended_) {
      if (start_ == buffer_.size()) return std::optional<std::string>();
      std::string line(buffer_, start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The allowance above was for a "\r" that a cut-off last line may not have.
      if (limit && line.size() > *limit) return std::unexpected(Fault::TooLong);
      buffer_.clear();
      start_ = 0;
      return std::optional<std::string>(std::move(line));
    }
    // Moves the rest to the front only once more than half is consumed, so fewer bytes are moved
    // than dropped. The search position shifts with them.
    if (start_ > 0 && start_ * 2 > buffer_.size()) {
      buffer_.erase(0, start_);
      scanned -= start_;
      start_ = 0;
    }
    if (deadline && !readable_by(fd_, *deadline)) return std::unexpected(Fault::TimedOut);
    const size_t old = buffer_.size();
    buffer_.resize(old + chunk_);
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data() + old, chunk_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      buffer_.resize(old);
      return std::unexpected(Fault::ReadError);
    }
    buffer_.resize(old + static_cast<size_t>(got));
    if (got == 0) ended_ = true;
  }
}

}  // namespace pty_daemon
