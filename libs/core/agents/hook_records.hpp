#pragma once
// The bodies posted to the hook hub: a hook or gate `Envelope` (the relay's
// report), a `ToolCall`, and an `McpRelayCall` of the MCP relay.

#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn_core::agents {

struct Envelope {
  std::string session_id;
  std::string harness;  // as the relay was started with it, any ASCII case
  json::Value payload;
};

struct ToolCall {
  std::string session_id;
  std::optional<std::string> agent;
  std::string tool;
  json::Value arguments;
  // The gate's pass for a bot engine's call: the hub runs the call it
  // recorded under it in place of `tool` and `arguments` (tool_pass.hpp).
  std::optional<std::string> pass;
};

/// One message of an engine to a bot's MCP server through the relay, or the
/// relay's close; `relay` tells the relay processes of one session apart.
struct McpRelayCall {
  std::string session_id;
  std::string bot;
  std::string server;
  std::string relay;
  std::optional<json::Value> message;
  bool close = false;
};

}  // namespace tarn_core::agents

template <>
struct tarn_core::json::Mapping<tarn_core::agents::Envelope> {
  using T = tarn_core::agents::Envelope;
  static constexpr std::string_view name = "Envelope";
  static constexpr auto fields =
      std::tuple{field("sessionId", &T::session_id), field("harness", &T::harness), field("payload", &T::payload)};
};

template <>
struct tarn_core::json::Mapping<tarn_core::agents::ToolCall> {
  using T = tarn_core::agents::ToolCall;
  static constexpr std::string_view name = "ToolCall";
  static constexpr auto fields = std::tuple{field("sessionId", &T::session_id), field("agent", &T::agent),
                                            field("tool", &T::tool), field("arguments", &T::arguments).defaulted(),
                                            field("pass", &T::pass).omit_empty()};
};

template <>
struct tarn_core::json::Mapping<tarn_core::agents::McpRelayCall> {
  using T = tarn_core::agents::McpRelayCall;
  static constexpr std::string_view name = "McpRelayCall";
  static constexpr auto fields =
      std::tuple{field("sessionId", &T::session_id), field("bot", &T::bot),       field("server", &T::server),
                 field("relay", &T::relay),          field("message", &T::message).omit_empty(), field("close", &T::close).defaulted()};
};
