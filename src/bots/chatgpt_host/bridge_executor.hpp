#pragma once
// The bridge between a ChatGPT turn and the tools agent programs call: a call
// is checked against the session's tool list, passes the approval gate when
// every call must, and goes through the hook hub's tool route under the
// session key, so the same handlers answer bots and agents.

#include <memory>
#include <string>
#include <string_view>

#include "bots/approvals/mcp_gate.hpp"
#include "bots/engines/chatgpt/chatgpt_engine.hpp"
#include "core/agents/hook_hub.hpp"
#include "core/json.hpp"

namespace tarn::bots::bot_bridge {

using chatgpt_engine::ToolCallResult;

inline constexpr std::string_view kFunctionNotAvailable = "This function is not available to this bot.";
inline constexpr std::string_view kToolSessionNotAvailable = "This bot's tool session is not available.";

/// What a turn reaches its tools through while the hook hub is on.
struct BotToolBridge {
  std::shared_ptr<tarn_core::agents::HookHub> hub;
  std::shared_ptr<approvals::McpGate> gate;
};

/// Runs one call of the session `session`: the tool list is the trigger tool
/// list for an automatic thread, else `full_list`; with `gate_every_call` the
/// gate decides it first as "mcp__tarn-actions__<name>".
ToolCallResult execute_tool_call(const BotToolBridge& bridge, std::string_view session, const std::string& name,
                                 const tarn_core::json::Value& arguments, bool gate_every_call,
                                 const tarn_core::json::Array& full_list);

}  // namespace tarn::bots::bot_bridge
