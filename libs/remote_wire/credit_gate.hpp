#pragma once
// Send credits of one stream, shared by the thread that pushes its data and
// the session thread that hands out what the server grants.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace remote_wire {

/// Credits never pile up past this.
inline constexpr std::uint32_t kCreditLimit = 32;

class CreditGate {
 public:
  explicit CreditGate(std::uint32_t credits) : credits_(credits < kCreditLimit ? credits : kCreditLimit) {}

  /// Takes one credit, waiting at most `timeout` in all; false when the gate
  /// is closed or no credit came in time.
  bool take(std::chrono::milliseconds timeout);
  /// Takes one credit, waiting for it as long as the gate stays open; false
  /// once it is closed.
  bool take_while_open();
  /// One more credit, dropped when the gate is closed or already full.
  void give();
  /// Closes the gate for good and wakes every waiter.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint32_t credits_;
  bool closed_ = false;
};

}  // namespace remote_wire
