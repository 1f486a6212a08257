#pragma once
// The records the details tab exchanges about a bot's MCP servers: how each
// is listed (never with its environment or headers), a pasted configuration
// under review, and the outcome of a test connection.

#include <string>
#include <variant>
#include <vector>

#include "core/json_record.hpp"

namespace tarn::bots {

enum class McpKind { Command, Url };

struct BotMcpServer {
  std::string name;
  McpKind kind = McpKind::Command;
  std::string target;
  friend bool operator==(const BotMcpServer&, const BotMcpServer&) = default;
};

struct BotMcpReview {
  std::vector<BotMcpServer> servers;
  std::vector<std::string> replacing;
  std::string digest;
  friend bool operator==(const BotMcpReview&, const BotMcpReview&) = default;
};

/// The server answered the handshake and listed these tools.
struct McpProbeConnected {
  std::vector<std::string> tools;
  friend bool operator==(const McpProbeConnected&, const McpProbeConnected&) = default;
};
/// The first failure's text.
struct McpProbeFailed {
  std::string message;
  friend bool operator==(const McpProbeFailed&, const McpProbeFailed&) = default;
};

/// The outcome of testing one saved server.
struct BotMcpProbe : std::variant<McpProbeConnected, McpProbeFailed> {
  using variant::variant;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::McpKind> {
  static constexpr std::string_view doc = " How a server is reached: a command it starts, or an address it is called at.";
  static constexpr auto names =
      enum_names<tarn::bots::McpKind>({{tarn::bots::McpKind::Command, "command"}, {tarn::bots::McpKind::Url, "url"}});
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotMcpServer> {
  using T = tarn::bots::BotMcpServer;
  static constexpr std::string_view name = "BotMcpServer";
  static constexpr std::string_view doc =
      " A server as the details tab lists it. Its environment and headers stay out of it.";
  static constexpr auto fields =
      std::tuple{field("name", &T::name), field("kind", &T::kind),
                 field("target", &T::target).doc(" The command the server starts, or the address it is called at.")};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotMcpReview> {
  using T = tarn::bots::BotMcpReview;
  static constexpr std::string_view name = "BotMcpReview";
  static constexpr std::string_view doc =
      " A pasted configuration before it is saved: its servers, the configured ones it would change, and the"
      " digest that ties the save to this review.";
  static constexpr auto fields =
      std::tuple{field("servers", &T::servers), field("replacing", &T::replacing), field("digest", &T::digest)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::McpProbeConnected> {
  using T = tarn::bots::McpProbeConnected;
  static constexpr std::string_view name = "McpProbeConnected";
  static constexpr auto fields = std::tuple{field("tools", &T::tools)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::McpProbeFailed> {
  using T = tarn::bots::McpProbeFailed;
  static constexpr std::string_view name = "McpProbeFailed";
  static constexpr auto fields = std::tuple{field("message", &T::message)};
};
template <>
struct tarn_core::json::Mapping<tarn::bots::BotMcpProbe> {
  static constexpr std::string_view name = "BotMcpProbe";
  static constexpr std::string_view doc = " The outcome of testing a saved server: its tools, or why it failed.";
  static constexpr auto tagging = internally_tagged("status");
  static constexpr std::array<std::string_view, 2> names = {"connected", "failed"};
  static constexpr bool positional = true;
};
