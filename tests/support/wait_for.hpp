#pragma once
// Waiting on a condition in a test: never a fixed sleep for something to happen.

#include <chrono>
#include <thread>

namespace test_support {

/// Checks `holds` every 5 ms until it is true or `limit` has passed; answers
/// whether it held.
template <typename Predicate>
bool wait_for(Predicate holds, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace test_support
