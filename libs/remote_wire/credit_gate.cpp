/*
 * Both kinds of waiter sleep on one condition, and the mutex guards the credit count together with
 * the closed flag.
 */
#include "remote_wire/credit_gate.hpp"

namespace remote_wire {

bool CreditGate::take(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return closed_ || credits_ > 0; });
  // Closing beats leftover credits: a gate closed with 5 still inside gives false, as does a
  // timeout at 0.
  if (closed_ || credits_ == 0) return false;
  --credits_;
  return true;
}

bool CreditGate::take_while_open() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return closed_ || credits_ > 0; });
  if (closed_) return false;
  --credits_;
  return true;
}

void CreditGate::give() {
  std::lock_guard lock(mutex_);
  if (closed_ || credits_ >= kCreditLimit) return;
  ++credits_;
  changed_.notify_one();
}

void CreditGate::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

}  // namespace remote_wire
