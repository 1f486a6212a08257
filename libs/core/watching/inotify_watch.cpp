#include "core/watching/inotify_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarn_core::watching {

std::expected<std::unique_ptr<InotifyWatch>, std::string> InotifyWatch::open() {
  std::unique_ptr<InotifyWatch> watch(new InotifyWatch());
  watch->inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->inotify_fd_ < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  watch->stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (watch->stop_fd_ < 0) return std::unexpected(std::error_code(errno, std::system_category()).message());
  return watch;
}

InotifyWatch::~InotifyWatch() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

std::expected<void, int> InotifyWatch::add(const std::filesystem::path& folder, std::uint32_t mask) {
  const int wd = ::inotify_add_watch(inotify_fd_, folder.c_str(), mask);
  if (wd < 0) return std::unexpected(errno);
  folders_[wd] = folder;
  return {};
}

InotifyWatch::Wait InotifyWatch::wait(std::optional<std::chrono::milliseconds> limit, bool stoppable) {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, stoppable ? 2 : 1, limit ? static_cast<int>(limit->count()) : -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Failed;
    if (fds[0].revents & POLLIN) return Wait::Ready;
    if (stoppable && (fds[1].revents & POLLIN)) return Wait::Stopped;
    return Wait::TimedOut;
  }
}

bool InotifyWatch::read(const std::function<void(const InotifyEvent&)>& handle,
                        const std::function<void(const std::filesystem::path&)>& forgotten) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN;
    if (got == 0) return true;
    for (const char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        handle(InotifyEvent{{}, event->mask, false});
        continue;
      }
      const auto folder = folders_.find(event->wd);
      if (folder == folders_.end()) continue;
      if (event->mask & IN_IGNORED) {
        const std::filesystem::path gone = std::move(folder->second);
        folders_.erase(folder);
        if (forgotten) forgotten(gone);
        continue;
      }
      const bool named = event->len > 0 && event->name[0] != '\0';
      handle(InotifyEvent{named ? folder->second / event->name : folder->second, event->mask, named});
    }
  }
}

void InotifyWatch::stop() {
  stopped_.store(true);
  const std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
}

}  // namespace tarn_core::watching
