/*
 * Decides one call at a time: the turn's state first, then the settings read afresh from disk,
 * then a route to the skill reader, an MCP server or the bridge executor. What was true at the
 * turn's start sits in `setup_` and is compared with what the files say now. The first check that
 * fails answers, with its text as the unexpected value.
 */
#include "bots/chatgpt_host/turn_tool_gate.hpp"

#include <fmt/format.h>

#include <utility>

#include "bots/engines/claude/claude_turn_gate.hpp"
#include "bots/mcp/mcp_config.hpp"
#include "bots/mcp/mcp_messages.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "bots/store/skill_reading.hpp"

namespace tarn::bots::bot_bridge {

namespace json = tarn_core::json;

// A server without a rule asks for nothing; with `all` set the tool names are not looked at.
bool policy_asks(const McpApprovalPolicy& policy, const std::string& server, const std::string& tool) {
  auto rule = policy.find(server);
  return rule != policy.end() && (rule->second.all || rule->second.tools.contains(tool));
}

McpApprovalPolicy approval_policy(ApprovalMode mode, const json::Object& servers, const approvals::ApprovalRules* rules,
                                  const std::string& bot) {
  return claude::gating_rules(mode, servers, rules, bot);
}

ToolCallResult TurnToolGate::call(const std::string& name, const json::Value& arguments) const {
  // A missing stop flag counts as not stopped, but a missing plan usage function refuses the call.
  if ((setup_.stop && setup_.stop->load()) || !setup_.plan_usage_on || !setup_.plan_usage_on()) {
    return std::unexpected(std::string(kTurnNotActive));
  }
  auto fresh = read_bot_json(setup_.bot_dir);
  if (!fresh) return std::unexpected(std::string(kSettingsUnreadable));
  if (fresh->provider != "chatgpt") return std::unexpected(std::string(kProviderChanged));
  // Must come before the branches below: `call_mcp` and the executor call dereference the bridge
  // without testing it again.
  if (!setup_.bridge) return std::unexpected(std::string(kToolsUnavailable));
  if (!setup_.automatic && (name == kSkillListFunction || name == kSkillReadFunction)) {
    return read_skill(setup_.bot_dir, name, arguments);
  }
  if (auto function = setup_.mcp_functions.find(name); function != setup_.mcp_functions.end()) {
    return call_mcp(name, function->second, arguments, *fresh);
  }
  // Either side is enough, so a switch to Ask during the turn applies from the next call, and a
  // switch away from it does not lift `ask_at_start`.
  const bool gate_every_call = fresh->approval_mode == ApprovalMode::Ask || setup_.ask_at_start;
  const json::Array tools = setup_.full_tool_list ? setup_.full_tool_list() : json::Array{};
  return execute_tool_call(*setup_.bridge, setup_.session, name, arguments, gate_every_call, tools);
}

ToolCallResult TurnToolGate::call_mcp(const std::string& name, const McpFunction& function,
                                      const json::Value& arguments, const BotSettings& fresh) const {
  auto servers = read_mcp_json(setup_.bot_dir);
  if (!servers) return std::unexpected(std::string(kMcpSettingsUnreadable));
  const json::Value* entry = servers->find(function.server);
  // A server removed, or edited under the same name, must not receive calls meant for the
  // connection the turn began with.
  if (!entry || !approvals::connection_matches(function.server, *entry, function.digest)) {
    return std::unexpected(std::string(kMcpConnectionChanged));
  }
  const bool before = policy_asks(setup_.policy_at_start, function.server, function.tool);
  const bool now = policy_asks(approval_policy(fresh.approval_mode, *servers, setup_.rules.get(), setup_.bot_id),
                               function.server, function.tool);
  // A tool that asked at the start keeps asking; one that did not is refused rather than asked.
  if (before) {
    // Without a gate nobody can be asked, so the call is refused instead of running unapproved.
    if (!setup_.bridge->gate) return std::unexpected(std::string(approvals::kNoTurnCheck));
    const json::Value request = json::Object{
        {"tool_name", fmt::format("mcp__{}__{}", function.server, function.tool)}, {"tool_input", arguments}};
    if (auto decision = setup_.bridge->gate->decide_tool_call(setup_.session, request); !decision.allow) {
      return std::unexpected(std::move(decision.reason));
    }
  } else if (now) {
    return std::unexpected(std::string(kApprovalPolicyChanged));
  }
  if (!setup_.call_mcp) return std::unexpected(std::string(mcp::kUnsupported));
  return setup_.call_mcp(name, arguments);
}

}  // namespace tarn::bots::bot_bridge
