#pragma once
// What backend code may ask of the running application: its shared services,
// the event delivery to the windows and the output channels to the page.

#include <cstdint>
#include <expected>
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
};

struct AppHandle {
  StateRegistry& state;
  Runtime& runtime;
  EventSink& events;
  ChannelSink& channels;
};

}  // namespace tarn
