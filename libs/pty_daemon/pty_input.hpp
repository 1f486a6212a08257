#pragma once
// Input for a terminal whose program may not be reading it: what the terminal
// does not take at once waits here, in order, and goes out when it has room,
// so no writer ever blocks on the program. The terminal's reader thread polls
// `wake_fd` and, while bytes wait, the terminal for room, and calls `pump`.

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>

namespace pty_daemon {

/// Most input that may wait for a program that does not read.
inline constexpr size_t kInputBacklogLimit = 1'048'576;

class PtyInput {
 public:
  /// Switches `master` to non-blocking; the descriptor stays the caller's.
  explicit PtyInput(int master, size_t limit = kInputBacklogLimit);
  ~PtyInput();
  PtyInput(const PtyInput&) = delete;
  PtyInput& operator=(const PtyInput&) = delete;

  /// Writes what the terminal takes now and keeps the rest; refuses all of
  /// `data` when the waiting input would pass the limit, and gives the
  /// terminal's error when a write fails.
  std::expected<void, std::string> write(std::string_view data);

  /// Readable once input starts waiting; -1 when it could not be made.
  int wake_fd() const { return wake_; }

  /// True while input waits: poll the terminal for room.
  bool waiting();

  /// Writes what the terminal takes of the waiting input and clears the wake
  /// signal; on a failed write the waiting input is dropped.
  void pump();

 private:
  const int master_;
  const size_t limit_;
  int wake_ = -1;
  std::mutex lock_;
  std::string backlog_;
  size_t sent_ = 0;  // bytes of backlog_ already written
};

}  // namespace pty_daemon
