#pragma once
// How a tool call waits for a connector: the operation runs on the blocking
// pool and hands its one outcome to a slot the calling thread waits on for a
// bounded time. A caller that stopped waiting leaves the slot to the job,
// whose late outcome is dropped with it.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/runtime.hpp"
#include "process/blocking_task.hpp"

namespace tarn::bots::tools {

inline constexpr std::string_view kConnectorTimedOut = "The connector did not answer in time.";
inline constexpr std::string_view kConnectorStopped = "The connector stopped unexpectedly.";
inline constexpr std::chrono::milliseconds kConnectorWait = std::chrono::seconds(60);

/// The outcome of `operation`; kConnectorStopped when it ended by a fault
/// instead of answering; kConnectorTimedOut when none comes within `limit` or
/// the job was dropped unrun.
template <typename T>
std::expected<T, std::string> wait_for_connector(Runtime& runtime,
                                                 std::move_only_function<std::expected<T, std::string>()> operation,
                                                 std::chrono::milliseconds limit = kConnectorWait) {
  using Outcome = std::expected<T, std::string>;
  struct Slot {
    std::mutex lock;
    std::condition_variable filled;
    std::optional<Outcome> outcome;
    bool ended = false;
  };
  auto slot = std::make_shared<Slot>();
  auto guarded = [operation = std::move(operation)]() mutable -> Outcome {
    try {
      return operation();
    } catch (...) {
      // A connector that faults answers that it stopped, not that it was slow.
      return std::unexpected(std::string(kConnectorStopped));
    }
  };
  blocking_task::run_job<Outcome>(runtime, std::move(guarded), [slot](std::expected<Outcome, std::string> joined) {
    {
      std::lock_guard guard(slot->lock);
      // A job dropped unrun sends nothing.
      if (joined) slot->outcome = std::move(*joined);
      slot->ended = true;
    }
    slot->filled.notify_all();
  });
  std::unique_lock guard(slot->lock);
  slot->filled.wait_for(guard, limit, [&] { return slot->ended; });
  if (!slot->outcome) return std::unexpected(std::string(kConnectorTimedOut));
  return std::move(*slot->outcome);
}

}  // namespace tarn::bots::tools
