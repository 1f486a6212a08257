#pragma once
// What backend code may ask of the running application: its shared services,
// the event delivery to the windows and the output channels to the page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "base/state_registry.hpp"

namespace tarn {

/// Delivers a typed event to every listener of every window.
class EventSink {
 public:
  virtual ~EventSink() = default;
  /// Fails with the shell's text when the name or payload is refused.
  virtual std::expected<void, std::string> emit(std::string_view name, std::string payload_json) = 0;
};

/// Sends bytes on a streaming channel that the page opened.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  /// False when the channel is gone (the page closed it or reloaded).
  virtual bool send(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) = 0;
  /// Waits at most `most` while the page has much of the channel's output
  /// still to take: false when it still has, true when it has room or the
  /// channel is gone. A sender whose source can wait paces it so.
  virtual bool await_room(std::uint32_t /*channel_id*/, std::chrono::milliseconds /*most*/) { return true; }
};

/// Open while the event and channel sinks live. Their owner closes it before
/// they go, so a thread that outlives them (a session's waiter, a detached
/// job) reaches nothing instead of freed memory.
class EmitGate {
 public:
  /// Runs `send` and answers true, or answers false once the gate is closed;
  /// a close waits for a `send` under way.
  template <typename F>
  bool pass(F&& send) {
    std::shared_lock lock(mutex_);
    if (closed_) return false;
    std::forward<F>(send)();
    return true;
  }

  /// From now on nothing passes. Never call it from inside `pass`.
  void close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
  }

 private:
  std::shared_mutex mutex_;
  bool closed_ = false;
};

struct AppHandle {
  StateRegistry& state;
  Runtime& runtime;
  EventSink& events;
  ChannelSink& channels;
  /// Shared by every copy of the handle.
  std::shared_ptr<EmitGate> gate = std::make_shared<EmitGate>();
};

}  // namespace tarn
