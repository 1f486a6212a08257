#pragma once
// The running Tarn's side of a bot's MCP relay: a Claude Code turn's
// `mcp.json` names `tarn-ide --mcp-relay <bot> <server>` for each admitted
// server, so the engine holds none of their secrets and none of the servers
// is its child. Each relay process reaches this registry through the hook
// hub; a live turn of that bot with that server admitted gets its own
// session of Tarn's MCP client (the server becomes this process's child, or
// the HTTP connection its own), and every message from the server is
// redacted before it goes back. A relay's close, or the turn's end, stops
// its servers (a turn's end on a thread of its own: its answer does not wait).

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"

namespace tarn::bots::mcp {

/// Relay processes one turn may have open at once.
inline constexpr std::size_t kMaxRelaysPerTurn = 32;

/// Whether a call of `tool` of `server` with `arguments` may be passed on;
/// the refusal is the text the model reads.
using RelayedCallCheck = std::function<std::expected<void, std::string>(
    const std::string& server, const std::string& tool, const tarn_core::json::Value& arguments)>;

/// What a turn admits: its bot, the bot's folder, and each admitted server's
/// stored entry; with `check`, each tool call must pass it too, whatever
/// the engine's own hook said, so no road round the hook runs a gated tool.
struct RelayTurn {
  std::string bot;
  std::filesystem::path bot_dir;
  std::map<std::string, tarn_core::json::Value> servers;
  RelayedCallCheck check;
};

class McpRelay final : public tarn_core::agents::McpRelayHandler {
 public:
  /// Ends the turn's relays when dropped; their servers are ended and
  /// waited for on a thread of their own.
  class Registration {
   public:
    Registration(std::weak_ptr<McpRelay> relay, std::string session, std::uint64_t serial);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    std::weak_ptr<McpRelay> relay_;
    std::string session_;
    std::uint64_t serial_;
  };

  static std::shared_ptr<McpRelay> create();

  /// Admits `turn` under the hub session `session` (the turn's session key),
  /// replacing an earlier turn under it.
  std::unique_ptr<Registration> register_turn(const std::string& session, RelayTurn turn);

  tarn_core::agents::ToolOutcome relay(const tarn_core::agents::McpRelayCall& call) override;

  struct Link;
  struct Turn;

 private:
  McpRelay() = default;
  void end_turn(const std::string& session, std::uint64_t serial);

  std::weak_ptr<McpRelay> self_;
  std::mutex mutex_;
  std::uint64_t next_serial_ = 1;
  std::map<std::string, std::shared_ptr<Turn>, std::less<>> turns_;
};

}  // namespace tarn::bots::mcp
