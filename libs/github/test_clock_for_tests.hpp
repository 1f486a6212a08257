#pragma once
// Test helper: clocks that move only when a test moves them.

#include <atomic>
#include <chrono>
#include <memory>

#include "github/catalog_github.hpp"

namespace github_test {

class ManualClock {
 public:
  /// Moves both clocks forward.
  void advance(std::chrono::milliseconds by) { state_->offset += by.count(); }
  /// Where the wall clock stands now, in Unix seconds.
  std::int64_t unix_now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock().wall().time_since_epoch()).count();
  }

  tarn_github::catalog_github::Clock clock() const {
    auto state = state_;
    return {.monotonic = [state] { return state->monotonic_start + std::chrono::milliseconds(state->offset.load()); },
            .wall = [state] { return state->wall_start + std::chrono::milliseconds(state->offset.load()); }};
  }

 private:
  struct State {
    std::chrono::steady_clock::time_point monotonic_start = std::chrono::steady_clock::now();
    std::chrono::system_clock::time_point wall_start{std::chrono::seconds(1'800'000'000)};
    std::atomic<std::int64_t> offset{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace github_test
