#pragma once
// One inotify instance and the folders it watches, for a watcher thread:
// adding watches, waiting for notifications (or a stop raised by another
// thread) and reading them as paths. What to watch below a new folder, and
// what an event means, stay with the caller.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarn_core::watching {

/// One notification. `path` is the watched folder joined with the entry's
/// name when `named`, else the folder itself; an overflow (IN_Q_OVERFLOW in
/// `mask`) has an empty path.
struct InotifyEvent {
  std::filesystem::path path;
  std::uint32_t mask = 0;
  bool named = false;
};

class InotifyWatch {
 public:
  enum class Wait { Ready, TimedOut, Stopped, Failed };

  /// A watch with no folders yet; fails with the system's reason when
  /// inotify or the stop signal cannot be had.
  static std::expected<std::unique_ptr<InotifyWatch>, std::string> open();
  ~InotifyWatch();
  InotifyWatch(const InotifyWatch&) = delete;
  InotifyWatch& operator=(const InotifyWatch&) = delete;

  /// Watches `folder` with `mask`; the errno when inotify refuses.
  std::expected<void, int> add(const std::filesystem::path& folder, std::uint32_t mask);

  /// Waits up to `limit` (none: without end) for notifications; with
  /// `stoppable`, a raised stop ends the wait too. Failed leaves errno set.
  Wait wait(std::optional<std::chrono::milliseconds> limit, bool stoppable);

  /// Hands every queued notification to `handle`, in order; a folder whose
  /// watch is gone (IN_IGNORED) is forgotten and handed to `forgotten`, if
  /// given, and events of unknown watches are dropped. False, with errno set,
  /// when reading fails.
  bool read(const std::function<void(const InotifyEvent&)>& handle,
            const std::function<void(const std::filesystem::path&)>& forgotten = {});

  /// Raises the stop: any thread, any time; the wait in progress ends.
  void stop();
  /// Whether `stop` was called.
  bool stopped() const { return stopped_.load(); }

 private:
  InotifyWatch() = default;

  int inotify_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<bool> stopped_{false};
  std::unordered_map<int, std::filesystem::path> folders_;
};

}  // namespace tarn_core::watching
