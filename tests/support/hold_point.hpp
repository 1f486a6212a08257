#pragma once
// Test helper: a point that callers pass freely until a test holds it; held,
// each caller waits there until release(), and waiting() tells the test that
// one has arrived.

#include <condition_variable>
#include <mutex>

namespace test_support {

class HoldPoint {
 public:
  /// Later callers of pass() wait until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  /// Whether a caller waits in pass() now.
  bool waiting() {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }
  /// Returns at once unless held; held, returns once released.
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.wait(lock, [&] { return !held_; });
    --waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int waiting_ = 0;
};

}  // namespace test_support
