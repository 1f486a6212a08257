#pragma once
// Sinks that keep what the backend sent, for tests that check events and
// channel output without a window.

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_handle.hpp"

namespace test_support {

struct EmittedEvent {
  std::string name;
  std::string payload_json;
};

class RecordingEventSink final : public tarn::EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload_json)});
    changed_.notify_all();
    return {};
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  /// Waits until `count` events named `name` arrived, or the timeout passed.
  bool wait_for(std::string_view name, size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (const auto& event : events_) seen += event.name == name ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EmittedEvent> events_;
};

class RecordingChannelSink final : public tarn::ChannelSink {
 public:
  bool send(std::uint32_t channel_id, std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mutex_);
    chunks_.push_back({channel_id, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    return true;
  }

  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> chunks_;
};

/// An AppHandle over recording sinks and its own registry and runtime. The
/// sinks go last: the runtime's work and the services' threads, ended as the
/// runtime and the registry go, may report until then.
struct TestApp {
  RecordingEventSink events;
  RecordingChannelSink channels;
  tarn::StateRegistry state;
  tarn::Runtime runtime;
  tarn::AppHandle handle{state, runtime, events, channels};
  // Closed first, as the desktop does after its exit steps: what the services'
  // threads emit while they wind down, or later, reaches nothing.
  ~TestApp() { handle.gate->close(); }
};

}  // namespace test_support
