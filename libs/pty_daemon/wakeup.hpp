#pragma once
// A signal the accept loop sleeps on, so it wakes for what matters (a session
// ended or left the table, shutdown) instead of looking at a fixed pace.

#include <memory>

namespace pty_daemon {

class Wakeup {
 public:
  Wakeup();
  ~Wakeup();
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  /// Makes the descriptor readable until the next `clear`; never blocks.
  void ring();
  /// Takes the signal back.
  void clear();
  /// The descriptor to poll; -1 when none could be made (poll then skips it).
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

/// Rings `wakeup` when there is one.
inline void ring(const std::shared_ptr<Wakeup>& wakeup) {
  if (wakeup) wakeup->ring();
}

}  // namespace pty_daemon
