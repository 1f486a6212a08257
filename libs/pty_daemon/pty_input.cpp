/*
 * Feeds input to a non-blocking terminal and keeps what it does not take yet. offer drains the
 * backlog first, so new bytes never overtake older ones, then writes directly and stores the
 * remainder; write cuts long input into pieces and repeats offer for each. The thread that polls
 * wake_fd calls pump, which drains too, so either side can move waiting bytes on. lock_ guards the
 * backlog, its sent offset, the stall clock and the stored error, and is released while offer
 * polls.
 */
#include "pty_daemon/pty_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pty_daemon {

namespace {

// Writes without blocking: the bytes taken, or -1 with errno (never EAGAIN).
ssize_t write_some(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote > 0) {
      done += static_cast<size_t>(wrote);
      continue;
    }
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (wrote == 0) break;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

std::chrono::milliseconds input_stall_limit() {
  const char* set = std::getenv("TARN_INPUT_STALL_MS");
  if (set == nullptr) return kInputStallLimit;
  char* end = nullptr;
  const long long value = std::strtoll(set, &end, 10);
  // The whole text must be a positive number: "2s" stops strtoll at the s, so it gives the
  // default.
  if (end == set || *end != '\0' || value <= 0) return kInputStallLimit;
  return std::chrono::milliseconds(value);
}

size_t input_piece(std::string_view data, size_t limit) {
  if (data.size() <= limit) return data.size();
  // Step back over at most three continuation bytes to the start of the character.
  size_t end = limit;
  while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(data[end]) & 0xC0) == 0x80) --end;
  // With limit 3, "a€" (61 E2 82 AC) steps back over the bytes at 3 and 2 and is cut at 1.
  // Stepping back to 0 gives limit instead, since an empty piece would keep write from advancing.
  return end > 0 ? end : limit;
}

PtyInput::PtyInput(int master, size_t limit, std::chrono::milliseconds stall_limit)
    : master_(master), limit_(limit), stall_limit_(stall_limit) {
  if (const int flags = ::fcntl(master_, F_GETFL); flags >= 0) ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PtyInput::~PtyInput() {
  if (wake_ >= 0) ::close(wake_);
}

void PtyInput::drain() {
  if (sent_ >= backlog_.size()) return;
  const ssize_t wrote = write_some(master_, std::string_view(backlog_).substr(sent_));
  if (wrote < 0) {
    broken_ = std::strerror(errno);
    sent_ = backlog_.size();  // the terminal is gone: nothing will take it
  } else if (wrote > 0) {
    sent_ += static_cast<size_t>(wrote);
    last_taken_ = Clock::now();
  }
  if (sent_ >= backlog_.size()) {
    // Swapping with a new string releases the memory, which clear() would usually keep.
    std::string().swap(backlog_);
    sent_ = 0;
  }
}

std::expected<void, std::string> PtyInput::offer(std::string_view data, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  std::unique_lock guard(lock_);
  while (true) {
    drain();
    if (broken_) return std::unexpected(*broken_);
    const size_t waiting = backlog_.size() - sent_;
    if (waiting == 0) {
      const ssize_t wrote = write_some(master_, data);
      if (wrote < 0) return std::unexpected(std::string(std::strerror(errno)));
      data.remove_prefix(static_cast<size_t>(wrote));
      if (data.empty()) return {};
      // Without this the stall would be measured from an earlier backlog, and the next offer could
      // be refused at once.
      last_taken_ = Clock::now();  // input begins to wait
    }
    if (waiting == 0 || waiting + data.size() <= limit_) {
      backlog_.append(data);
      const uint64_t one = 1;
      if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
      return {};
    }
    const auto now = Clock::now();
    const auto stalled_at = last_taken_ + stall_limit_;
    // Tested before the deadline: write retries on kInputBusy, so its loop ends on a stalled
    // program only through this answer.
    if (now >= stalled_at) return std::unexpected(std::string(kInputNotRead));
    if (now >= deadline) return std::unexpected(std::string(kInputBusy));
    // Room comes when the terminal can take more; the reader may be busy
    // elsewhere, so this writer moves the waiting input on itself.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, stalled_at) - now);
    // pump and other writers can work during the poll, so the loop then starts over from drain.
    guard.unlock();
    pollfd room{master_, POLLOUT, 0};
    const int ready = ::poll(&room, 1, static_cast<int>(left.count()));
    guard.lock();
    if (ready > 0 && (room.revents & POLLOUT) == 0) {
      // Hung up: the program's side is closed (a write then fails), and poll
      // would only say so again at once.
      drain();
      if (!broken_) broken_ = "the terminal has closed";
    }
  }
}

std::expected<void, std::string> PtyInput::write(std::string_view data) {
  while (!data.empty()) {
    const std::string_view piece = data.substr(0, input_piece(data));
    while (true) {
      auto taken = offer(piece, stall_limit_);
      if (taken) break;
      // A busy piece was refused whole, so sending it again duplicates nothing.
      if (taken.error() != kInputBusy) return taken;
    }
    data.remove_prefix(piece.size());
  }
  return {};
}

bool PtyInput::waiting() {
  std::lock_guard guard(lock_);
  return sent_ < backlog_.size();
}

void PtyInput::pump() {
  // The read sets the counter back to zero, so wake_fd stops being readable until offer signals
  // again.
  if (wake_ >= 0) {
    uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
  }
  std::lock_guard guard(lock_);
  drain();
}

}  // namespace pty_daemon
