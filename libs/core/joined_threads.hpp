#pragma once
// The threads an owner starts for work of its own, kept so that none outlives
// it: its end waits for each, and for what each leaves, before the owner's
// parts (or the program's statics) go. A thread whose work is done is joined
// at the next start, so only the running ones are held.

#include <chrono>
#include <functional>
#include <memory>

namespace tarn_core {

class JoinedThreads {
 public:
  JoinedThreads();
  /// Refuses later starts and joins every thread; one that ends its owner
  /// from inside its own work is let go, as it cannot wait for itself.
  ~JoinedThreads();
  JoinedThreads(const JoinedThreads&) = delete;
  JoinedThreads& operator=(const JoinedThreads&) = delete;

  /// Runs `work` on a thread of its own; false when none could be started or
  /// the owner is ending.
  bool start(std::function<void()> work);
  /// Waits until no thread but the caller's own runs, or until `limit`; true
  /// when none runs.
  bool wait_for(std::chrono::milliseconds limit);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace tarn_core
