#pragma once
// A hook sink that keeps every event the hub hands it, for the hub's tests.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "core/agents/hook_hub.hpp"

namespace tarn::agents {

class RecordingHookSink final : public tarn_core::agents::HookSink {
 public:
  /// Keeps the event; answers whether the sink is still open.
  bool deliver(tarn_core::agents::HookEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    return open;
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  std::mutex mutex;
  std::vector<tarn_core::agents::HookEvent> events;
  bool open = true;
};

}  // namespace tarn::agents
