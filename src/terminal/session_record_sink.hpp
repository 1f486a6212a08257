#pragma once
// How sessions, the manager and agent monitors report what happens to a
// terminal; what the agents report comes from AgentRecordSink.
// Implementations never fail their caller.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agents/agent_record_sink.hpp"
#include "terminal/terminal_info.hpp"

namespace tarn::terminal {

class SessionRecordSink : public agents::AgentRecordSink {
 public:
  virtual ~SessionRecordSink() = default;
  /// A flushed output batch with its sequence number.
  virtual void on_output(const std::string& id, std::uint32_t seq, std::string_view bytes) = 0;
  /// The session ended for good.
  virtual void on_exited(const std::string& id, std::optional<std::int32_t> code) = 0;
  /// The session ended in a way that lets it start again under its id.
  virtual void on_lost(const std::string& id, std::optional<std::int32_t> code) = 0;
  /// The manager started a session.
  virtual void on_created(const TerminalInfo& info) = 0;
  /// The backend closed a session for its own reasons.
  virtual void on_closed(const std::string& id) = 0;
  /// The session's screen was reset to a copy kept where it runs, as output
  /// it missed was no longer kept there: `bytes` of older output (none: an
  /// unknown amount) never came.
  virtual void on_output_dropped(const std::string& id, std::optional<std::uint64_t> bytes) = 0;
  /// Waits at most `most` while the session's page has much output still to
  /// draw: false when it still has. A session whose source can wait without
  /// loss (a host that spools what the desktop has not taken) is paced so;
  /// by default nothing waits.
  virtual bool await_page(const std::string& /*id*/, std::chrono::milliseconds /*most*/) { return true; }
};

}  // namespace tarn::terminal
