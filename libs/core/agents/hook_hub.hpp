#pragma once
// The hook hub: the small HTTP/1.1 server on a private Unix socket in the
// Tarn home folder that agent programs report to. One request per
// connection: hooks go to the session's sink, tool calls to the tool handler,
// Claude Code gates to the gate handler, the MCP relay's messages to the
// relay handler.
//
// At most 64 connections are read and answered at once, each with 5 s to send
// its whole request; when all are taken, a newcomer gets the place of the
// oldest connection still reading of the process that holds the most, so idle
// clients never keep agents' hooks out (see hub_places.hpp). A tool call then
// moves to a count of its own (64 more; one past it answers 429), so tool
// calls that wait for minutes never take the places that hooks need.
//
// Each terminal session gets its own token (an HMAC of the kept hub secret and
// the session id), so a program in one terminal cannot speak for another;
// tokens stay valid across restarts for sessions the daemon kept running. A
// bot engine's turn gets a random token of its own instead, good only while
// the turn runs, and its tool calls run only by the gate's passes.

#include <atomic>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/agents/harness.hpp"
#include "core/json.hpp"
#include "core/json_record.hpp"

namespace tarn_core::agents {



struct HookEvent {
  HarnessId harness = HarnessId::Claude;
  tarn_core::json::Value payload;
};

/// Takes the hook events of one session.
class HookSink {
 public:
  virtual ~HookSink() = default;
  /// True when the event was taken; false once the session takes no more.
  virtual bool deliver(HookEvent event) = 0;
};

/// A tool's JSON result, or the HTTP status line of its failure ("404 Not Found").
using ToolOutcome = std::expected<tarn_core::json::Value, std::string>;

class ToolHandler {
 public:
  virtual ~ToolHandler() = default;
  /// Runs the tool for the session; may block for as long as the tool runs.
  virtual ToolOutcome call(const std::string& session_id, const std::string& agent,
                           const tarn_core::json::Value& arguments, const std::string& tool) = 0;
};

/// A tool call of a bot's engine that the gate admitted: the hub keeps it
/// under a pass for the engine's shell to run once (tool_pass.hpp). "list"
/// and "help" are `--cli list` and `--cli help`, which need no pass.
struct ToolPass {
  std::string tool;
  tarn_core::json::Value arguments;
};

struct GateDecision {
  std::string reason;
  bool allow = false;
  // An admitted shell command that is a call of Tarn's tool program.
  std::optional<ToolPass> pass;
};

class GateHandler {
 public:
  virtual ~GateHandler() = default;
  /// Decides a Claude Code pre-tool-use gate of the session.
  virtual GateDecision decide(const std::string& session_id, const tarn_core::json::Value& payload) = 0;
};

struct McpRelayCall;

class McpRelayHandler {
 public:
  virtual ~McpRelayHandler() = default;
  /// Passes one relayed message (or the relay's close) of the session on;
  /// {"messages": [...]} for the engine, or the status line of a refusal.
  /// May block for as long as the server takes to answer.
  virtual ToolOutcome relay(const McpRelayCall& call) = 0;
};

/// Whether the hub listens, and the reason when it does not.
struct HubStatus {
  bool listening = false;
  std::optional<std::string> reason;
};

class HookHub {
 public:
  /// Loads or makes the secret, binds "hub.sock" in `folder` (mode 0600) and
  /// starts the "agent-hook-listener" thread. Never fails: a hub that cannot
  /// listen is logged and answers `listening` false with the reason.
  static std::shared_ptr<HookHub> start(const std::filesystem::path& folder);
  ~HookHub();

  HubStatus status() const;
  /// TARN_SESSION_ID, TARN_HOOK_TOKEN (the session's token), TARN_HOOK_SOCKET;
  /// empty when the hub does not listen.
  std::vector<std::pair<std::string, std::string>> agent_env(const std::string& session_id) const;
  /// The token that a caller of `session_id` must present.
  std::string session_token(const std::string& session_id) const;

  /// Puts `sink` under the id, replacing any earlier one.
  void register_session(const std::string& session_id, std::shared_ptr<HookSink> sink);
  /// Puts `sink` under the id as a bot engine's turn, replacing any earlier
  /// one: the id's token (agent_env, session_token) is a new random one until
  /// the id is forgotten, and a tool call of the id runs only by a pass.
  void register_turn(const std::string& session_id, std::shared_ptr<HookSink> sink);
  /// Removes the id; an unknown id is ignored.
  void forget_session(const std::string& session_id);
  /// Removes the id only while `sink` is its sink, so that a registration
  /// that replaced it stays.
  void forget_session(const std::string& session_id, const HookSink& sink);
  /// True while a tool call of the session runs.
  bool tool_call_running(const std::string& session_id) const;
  void set_tool_handler(std::shared_ptr<ToolHandler> handler);
  void set_gate_handler(std::shared_ptr<GateHandler> handler);
  void set_mcp_relay_handler(std::shared_ptr<McpRelayHandler> handler);

  /// The hook route for callers outside the socket: false for an unknown
  /// session or one that takes no more events.
  bool route_hook_request(const std::string& session_id, HookEvent event);
  /// The tool route for callers outside the socket (empty agent text).
  ToolOutcome route_tool_request(const std::string& session_id, const std::string& tool,
                                 const tarn_core::json::Value& arguments);

  /// Closes the listening socket; requests in progress finish. For tests and
  /// benchmarks: the desktop's hub lives as long as the process.
  void stop();

  struct Shared;

 private:
  HookHub() = default;
  std::shared_ptr<Shared> shared_;
  std::optional<std::filesystem::path> socket_;
  std::optional<std::string> reason_;
  int listen_fd_ = -1;
};

}  // namespace tarn_core::agents

template <>
struct tarn_core::json::Mapping<tarn_core::agents::HubStatus> {
  using T = tarn_core::agents::HubStatus;
  static constexpr std::string_view name = "HubStatus";
  static constexpr auto fields = std::tuple{field("listening", &T::listening), field("reason", &T::reason)};
};
