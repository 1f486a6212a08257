#pragma once
// The approval gate of a bot's MCP tool calls. A call that the turn's rules
// name is refused at once and held for the person; once they approve it, the
// identical call (same conversation, server configuration, tool and
// arguments) may run once within a day. Everything lives in memory: a
// restart forgets held calls and approvals.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bots/approvals/approval_rule.hpp"
#include "bots/model/mcp_approval_records.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"

namespace tarn::bots::approvals {

using GateClock = std::chrono::steady_clock;
using GateInstant = GateClock::time_point;

/// One server of one turn: which of its tools need an answer, and the identity of its configuration.
struct ServerCheck {
  StoredRule rule;
  std::string connection;  // the server's connection digest
  std::string target;      // where it is reached, for the person's eyes
  // The tool names the server offered when the turn began; none when they
  // could not be listed. Under a rule of named tools only an offered tool
  // that the rule leaves out runs without the person.
  std::optional<std::set<std::string>> offered;

  /// Whether a call of `tool` waits for the person.
  bool asks(const std::string& tool) const {
    if (rule.mode != RuleMode::Tools) return rule.names(tool);
    return rule.names(tool) || !offered || !offered->contains(tool);
  }
};

using TurnChecks = std::map<std::string, ServerCheck>;

/// Whether the turn's engine may run a shell command; the refusal is the text the model reads.
using CommandCheck = std::function<std::expected<void, std::string>(std::string_view command)>;
/// The call of Tarn's tool program that a shell command makes: none when it
/// makes none, or why it cannot run. The hub keeps an admitted one under a
/// pass, as the engine's commands cannot reach it themselves.
using ToolCallOf = std::function<std::optional<std::expected<tarn_core::agents::ToolPass, std::string>>(
    std::string_view command)>;

/// A refused call waiting for the person.
struct HeldCall {
  std::string fingerprint;
  std::string session;
  std::string server;
  std::string target;
  std::string connection;
  std::string tool;
  tarn_core::json::Value arguments;  // as received, members in their order
  GateInstant created;
};

inline constexpr std::size_t kMaxHeldCalls = 64;
inline constexpr std::chrono::seconds kHeldCallLife{86400};
inline constexpr std::chrono::seconds kApprovalLife{86400};
/// How long an approved call the hook let through waits for the relay.
inline constexpr std::chrono::seconds kRelayPassLife{600};

inline constexpr std::string_view kNotMcpCall = "Tarn only checks MCP tool calls, so this call did not run.";
inline constexpr std::string_view kNoTurnCheck = "Tarn has no approval check for this turn, so the call did not run.";
inline constexpr std::string_view kNoServerCheck =
    "Tarn has no approval check for this server in this turn, so the call did not run.";
inline constexpr std::string_view kToolNotNamed = "The approval rules do not name this tool.";
inline constexpr std::string_view kNoArguments =
    "The call has no arguments field, so Tarn cannot check it, and it did not run.";
inline constexpr std::string_view kApprovedCall = "The person approved this exact call.";
inline constexpr std::string_view kNoCommandCheck =
    "Tarn has no command check for this turn, so the command did not run.";
inline constexpr std::string_view kNoCommand = "The call names no command, so Tarn cannot check it, and it did not run.";
inline constexpr std::string_view kCommandAdmitted = "Tarn admits this command for this bot.";
inline constexpr std::string_view kNotLetThrough =
    "Tarn's approval check did not let this call through, so it did not run.";
inline constexpr std::string_view kEngineAsks =
    "Claude Code asks for the person's approval before this command, for what it writes, and the person did not "
    "approve this command in this conversation, so it did not run.";
inline constexpr std::string_view kNeedsApproval =
    "This call needs the person's approval, so it did not run. Tarn has asked them in this conversation. Do not "
    "retry it until they approve.";

/// The SHA-256 of {"name":server,"config":canonical entry}, as 64 lowercase hex digits.
std::string connection_digest(std::string_view server, const tarn_core::json::Value& config);
/// True when the digest of the server's entry now equals `recorded` byte for byte.
bool connection_matches(std::string_view server, const tarn_core::json::Value& config, std::string_view recorded);
/// The SHA-256 of {"session","connection","tool","input": canonical arguments}, as 64 lowercase hex digits.
std::string call_fingerprint(std::string_view session, std::string_view connection, std::string_view tool,
                             const tarn_core::json::Value& arguments);

/// The checks of a turn: one per (server, mode) pair whose server is configured;
/// a later pair for a server replaces an earlier one.
TurnChecks build_server_checks(const std::vector<std::pair<std::string, StoredRule>>& chosen,
                               const std::map<std::string, tarn_core::json::Value>& configured);

class McpGate : public tarn_core::agents::GateHandler, public std::enable_shared_from_this<McpGate> {
 public:
  /// Ends a turn's checks when dropped, whatever the key holds by then.
  class Registration {
   public:
    Registration(std::shared_ptr<McpGate> gate, std::string session);
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration();

   private:
    std::shared_ptr<McpGate> gate_;
    std::string session_;
  };

  using Notifier = std::function<void(const std::string& session)>;

  /// A gate on the monotonic clock, or on `clock` (tests move time by hand).
  static std::shared_ptr<McpGate> create(std::function<GateInstant()> clock = GateClock::now);

  /// Decides one pre-tool-use hook of the session (its "tool_name" and "tool_input"); never fails.
  /// A permission the engine asks for after the hook let a shell command
  /// through is granted only for the call the person approved, once.
  tarn_core::agents::GateDecision decide_tool_call(const std::string& session, const tarn_core::json::Value& hook);
  /// The hub's gate route: decide_tool_call.
  tarn_core::agents::GateDecision decide(const std::string& session_id,
                                         const tarn_core::json::Value& payload) override;

  /// Stores a turn's checks under `session`, replacing what it held, until the handle is dropped.
  /// A shell command waits for the person when `tarn-actions` is among the
  /// checks; otherwise `commands` decides, and without it each one is refused.
  /// A command that may run and calls Tarn's tool program (`tool_calls`)
  /// goes with its call as the decision's pass.
  std::unique_ptr<Registration> register_turn(const std::string& session, TurnChecks checks,
                                              CommandCheck commands = {}, ToolCallOf tool_calls = {});

  /// Whether the MCP relay may pass the engine's call of `tool` of `server`
  /// on: a server or tool the turn's rules do not name, or the exact call
  /// the person approved and the hook just let through, once. Tarn checks
  /// this itself, whatever reached the relay; the refusal is the model's text.
  std::expected<void, std::string> admit_relayed_call(const std::string& session, const std::string& server,
                                                      const std::string& tool,
                                                      const tarn_core::json::Value& arguments);

  /// Answers the session's held call `id`: false when it is not held there.
  /// An approval lets the identical call run once within a day; a rejection stores nothing.
  bool answer_held_call(const std::string& session, const std::string& id, ApprovalDecision decision,
                        GateInstant now);
  /// Copies of the session's held calls, oldest first.
  std::vector<HeldCall> held_calls(const std::string& session, GateInstant now);
  /// The held call `id` of the session, if it is held there.
  std::optional<HeldCall> held_call(const std::string& session, const std::string& id, GateInstant now);

  /// Installs the callback told of every change of a session's held calls; only the first one counts.
  void set_change_notifier(Notifier notifier);
  /// The clock the gate reads for its decisions.
  GateInstant now() const { return clock_(); }

 private:
  explicit McpGate(std::function<GateInstant()> clock) : clock_(std::move(clock)) {}
  void forget_turn(const std::string& session);
  tarn_core::agents::GateDecision decide_permission(const std::string& session, const tarn_core::json::Object& hook);
  void drop_expired(GateInstant now);
  void notify(const std::string& session) const;

  std::function<GateInstant()> clock_;

  struct Turn {
    TurnChecks servers;
    CommandCheck commands;
    ToolCallOf tool_calls;
  };
  struct RelayPass {
    std::string session;
    GateInstant expires;
  };

  std::mutex turns_mutex_;
  std::unordered_map<std::string, Turn> turns_;

  std::mutex store_mutex_;
  std::unordered_map<std::string, HeldCall> held_;
  std::unordered_map<std::string, GateInstant> approvals_;  // fingerprint -> expiry
  std::unordered_map<std::string, RelayPass> relay_passes_;  // fingerprint of a call the hook let through
  // The shell commands the person approved that the hook let through: the
  // engine may still ask for permission for what they write, once.
  std::unordered_map<std::string, RelayPass> permission_passes_;

  mutable std::mutex notifier_mutex_;
  std::shared_ptr<const Notifier> notifier_;
};

}  // namespace tarn::bots::approvals
