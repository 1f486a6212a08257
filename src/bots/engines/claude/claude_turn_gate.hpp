#pragma once
// Which of a bot's MCP servers a Claude Code turn gets, which of them pass the
// approval gate, and the gate's checks of the turn. The approval hook the
// program runs asks the gate under the turn's session key, so a turn whose
// gated servers are not registered there has every gated call refused.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bots/approvals/approval_rules_file.hpp"
#include "bots/approvals/mcp_gate.hpp"
#include "bots/engines/claude/claude_run_folder.hpp"
#include "bots/model/bot_settings.hpp"
#include "core/json.hpp"

namespace tarn::bots::claude {

inline constexpr std::string_view kActionsServerName = "tarn-actions";

/// The approval gate and the rules file a desktop engine reaches after start-up.
struct ClaudeApprovalLink {
  std::shared_ptr<approvals::McpGate> gate;
  std::shared_ptr<const approvals::ApprovalRules> rules;
};

/// The rule of each gated server among `servers`: every server whole in Ask
/// mode or when `rules` is missing or broken; otherwise the bot's entry there.
std::map<std::string, GateRule> gating_rules(ApprovalMode mode, const tarn_core::json::Object& servers,
                                             const approvals::ApprovalRules* rules, const std::string& bot);

/// Admits the stored servers in order: free ones, gated ones when the hook
/// runs and the name is lowercase letters, digits and "-"; the rest stay off
/// with a log line. Servers named like Tarn's own are dropped.
void admit_servers(ClaudeRunConfig& config, const tarn_core::json::Object& servers,
                   const std::map<std::string, GateRule>& gated, bool hook_runs);

/// The tool names a configured server offers now; none when they cannot be listed.
using OfferedTools =
    std::function<std::optional<std::set<std::string>>(const std::string& server, const tarn_core::json::Value& entry)>;

/// The gate's checks of the turn's gated servers; `tarn-actions` is configured
/// as {"bot": bot}. A server whose rule names tools gets what `offered` lists.
approvals::TurnChecks turn_checks(const ClaudeRunConfig& config, const std::string& bot,
                                  const OfferedTools& offered);

/// The gate's check of the turn's shell commands: the tool program's `--cli`
/// calls and what the turn's command patterns match; with `commands_off`, a
/// refusal says why no command of the bot runs.
approvals::CommandCheck command_check(const ClaudeRunConfig& config);

/// The calls of the turn's tool program that its shell commands make, which
/// the hub runs for them by the gate's pass.
approvals::ToolCallOf tool_call_of(const ClaudeRunConfig& config);

/// What the bot reads when its commands cannot run out of sight of Tarn's files.
std::string commands_off_text(std::string_view reason);

}  // namespace tarn::bots::claude
