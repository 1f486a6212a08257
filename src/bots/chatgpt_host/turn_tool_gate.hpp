#pragma once
// The gate every function call of a ChatGPT bot's turn passes: it checks
// that the turn is still what it was when it started (not stopped, plan
// usage on, the same provider), answers the skill functions, sends MCP
// functions to the bot's servers through the approval policy of the turn's
// start, and everything else to the bridge executor.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bots/approvals/approval_rules_file.hpp"
#include "bots/chatgpt_host/bridge_executor.hpp"
#include "bots/engines/claude/claude_run_folder.hpp"
#include "bots/model/bot_settings.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_bridge {

inline constexpr std::string_view kTurnNotActive = "This ChatGPT turn is no longer active.";
inline constexpr std::string_view kSettingsUnreadable = "The bot's settings could not be read.";
inline constexpr std::string_view kProviderChanged = "This bot's provider changed during the turn.";
inline constexpr std::string_view kToolsUnavailable = "Tarn tools are not available.";
inline constexpr std::string_view kMcpSettingsUnreadable = "The bot's MCP settings could not be read.";
inline constexpr std::string_view kMcpConnectionChanged = "This MCP connection changed. Start another turn to use it.";
inline constexpr std::string_view kApprovalPolicyChanged =
    "Its approval policy changed. Start another turn to use the new permissions.";

/// One MCP function offered to the model.
struct McpFunction {
  std::string server;
  std::string tool;
  std::string digest;  // the server entry's connection digest at turn start
};

/// For each server, which tools need the person's approval; a server not named needs none.
using McpApprovalPolicy = std::map<std::string, claude::GateRule>;

/// Whether `policy` asks for a call of `tool` on `server`.
bool policy_asks(const McpApprovalPolicy& policy, const std::string& server, const std::string& tool);

/// The policy of the bot in `bot_dir` now: every tool of every server in Ask
/// mode, or when `rules` is missing or cannot be read; else the bot's rules.
McpApprovalPolicy approval_policy(ApprovalMode mode, const tarn_core::json::Object& servers,
                                  const approvals::ApprovalRules* rules, const std::string& bot);

struct TurnToolGateSetup {
  std::shared_ptr<std::atomic<bool>> stop;
  std::function<bool()> plan_usage_on;  // read on every call
  std::filesystem::path bot_dir;
  std::optional<BotToolBridge> bridge;
  bool automatic = false;
  std::map<std::string, McpFunction> mcp_functions;  // by offered name
  McpApprovalPolicy policy_at_start;
  std::shared_ptr<const approvals::ApprovalRules> rules;  // none: every MCP tool asks
  std::string session;                                    // the session key text
  std::string bot_id;
  bool ask_at_start = false;
  std::function<tarn_core::json::Array()> full_tool_list;
  // Runs an MCP function the checks let through.
  std::function<ToolCallResult(const std::string& name, const tarn_core::json::Value& arguments)> call_mcp;
};

class TurnToolGate {
 public:
  explicit TurnToolGate(TurnToolGateSetup setup) : setup_(std::move(setup)) {}

  /// Decides and runs one call; a refusal is the error text the model reads.
  ToolCallResult call(const std::string& name, const tarn_core::json::Value& arguments) const;

 private:
  ToolCallResult call_mcp(const std::string& name, const McpFunction& function,
                          const tarn_core::json::Value& arguments, const BotSettings& fresh) const;

  TurnToolGateSetup setup_;
};

}  // namespace tarn::bots::bot_bridge
