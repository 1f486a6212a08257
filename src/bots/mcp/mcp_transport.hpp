#pragma once
// What a session needs of its transport: one message out, and, when a
// response is awaited, the matching message back, with the server's own
// requests answered on the way.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "bots/mcp/mcp_messages.hpp"
#include "core/json.hpp"

namespace tarn::bots::mcp {

class McpTransport {
 public:
  virtual ~McpTransport() = default;
  /// Sends `message`; with `awaited` the response to that id, else none.
  virtual std::expected<std::optional<tarn_core::json::Value>, std::string> send_message(
      const tarn_core::json::Value& message, std::optional<std::uint32_t> awaited, const Limits& limits) = 0;
  /// Whether the oldest protocol version ("2024-11-05") is accepted here.
  virtual bool accepts_oldest_version() const { return true; }
  /// Keeps the negotiated version, for transports that send it along.
  virtual void set_protocol_version(const std::string& /*version*/) {}
};

}  // namespace tarn::bots::mcp
