#include "pty_daemon/pty_input.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

PtyInput::PtyInput(int master, size_t limit) : master_(master), limit_(limit) {
  if (const int flags = ::fcntl(master_, F_GETFL); flags >= 0) ::fcntl(master_, F_SETFL, flags | O_NONBLOCK);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

PtyInput::~PtyInput() {
  if (wake_ >= 0) ::close(wake_);
}

std::expected<void, std::string> PtyInput::write(std::string_view data) {
  std::lock_guard guard(lock_);
  const size_t waiting = backlog_.size() - sent_;
  if (waiting + data.size() > limit_) {
    return std::unexpected(std::string("the terminal is not reading its input"));
  }
  if (waiting == 0) {
    const ssize_t wrote = write_some(master_, data);
    if (wrote < 0) return std::unexpected(std::string(std::strerror(errno)));
    data.remove_prefix(static_cast<size_t>(wrote));
    if (data.empty()) return {};
    backlog_.clear();
    sent_ = 0;
  }
  backlog_.append(data);
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  return {};
}

bool PtyInput::waiting() {
  std::lock_guard guard(lock_);
  return sent_ < backlog_.size();
}

void PtyInput::pump() {
  if (wake_ >= 0) {
    uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
  }
  std::lock_guard guard(lock_);
  if (sent_ >= backlog_.size()) return;
  const ssize_t wrote = write_some(master_, std::string_view(backlog_).substr(sent_));
  if (wrote < 0) {
    sent_ = backlog_.size();  // the terminal is gone: nothing will take it
  } else {
    sent_ += static_cast<size_t>(wrote);
  }
  if (sent_ >= backlog_.size()) {
    std::string().swap(backlog_);
    sent_ = 0;
  }
}

}  // namespace pty_daemon
