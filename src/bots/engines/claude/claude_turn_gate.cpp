/*
 * Sorts a bot's stored MCP servers into free, gated and left off for one turn, then turns the
 * outcome into the checks the approval gate makes. gating_rules runs first, admit_servers applies
 * its map to the run configuration, and the check builders read that configuration once it is
 * filled. When no rules can be read every server is gated whole, and a gated server whose calls
 * the hook cannot catch is not admitted at all.
 */
#include "bots/engines/claude/claude_turn_gate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "bots/engines/claude/claude_log.hpp"
#include "bots/processes/shell_command_gate.hpp"
#include "core/log.hpp"

namespace tarn::bots::claude {

namespace json = tarn_core::json;

namespace {

// Every mode other than Tools gives the default rule, which gates the whole server. RuleMode::None
// would end up there too, so the caller filters it out first.
GateRule gate_rule(const approvals::StoredRule& rule) {
  if (rule.mode == RuleMode::Tools) return GateRule{.all = false, .tools = rule.tools};
  return GateRule{};
}

approvals::StoredRule stored_rule(const GateRule& rule) {
  if (rule.all) return approvals::StoredRule{.mode = RuleMode::All, .tools = {}};
  return approvals::StoredRule{.mode = RuleMode::Tools, .tools = rule.tools};
}

// Only such names can stand in the hook's matcher without changing what it matches.
bool gateable_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool reserved_name(std::string_view name) { return name == "tarn-bot" || name == kActionsServerName; }

}  // namespace

std::map<std::string, GateRule> gating_rules(ApprovalMode mode, const json::Object& servers,
                                             const approvals::ApprovalRules* rules, const std::string& bot) {
  std::map<std::string, GateRule> gated;
  // Empty means "gate everything", which is not the same as an empty map: a bot whose rules read
  // fine but name no server has all its servers free.
  std::optional<approvals::BotRules> stored;
  if (mode == ApprovalMode::Autonomous && rules) {
    if (auto read = rules->rules_of(bot)) stored = std::move(*read);
  }
  for (const auto& [name, entry] : servers) {
    if (!stored) {
      gated.emplace(name, GateRule{});
    } else if (auto found = stored->find(name); found != stored->end() && found->second.mode != RuleMode::None) {
      gated.emplace(name, gate_rule(found->second));
    }
  }
  return gated;
}

void admit_servers(ClaudeRunConfig& config, const json::Object& servers, const std::map<std::string, GateRule>& gated,
                   bool hook_runs) {
  for (const auto& [name, entry] : servers) {
    // Dropped before the rules are looked at, so a stored server cannot take the place of one of
    // Tarn's own, whatever its entry says.
    if (reserved_name(name)) continue;
    auto rule = gated.find(name);
    // A name absent from `gated` counts as free, so the map must come from these same `servers`;
    // one built from another list would let servers through ungated.
    if (rule == gated.end()) {
      config.servers.emplace_back(name, entry);
      config.free_servers.push_back(name);
    } else if (hook_runs && gateable_name(name)) {
      config.servers.emplace_back(name, entry);
      config.gated_servers.insert_or_assign(name, rule->second);
    } else {
      tarn_core::log::info(kLogTarget,
                           "MCP server {} stays off: its calls need the person's approval, and nothing can answer "
                           "for them",
                           name);
    }
  }
}

approvals::TurnChecks turn_checks(const ClaudeRunConfig& config, const std::string& bot,
                                  const OfferedTools& offered) {
  std::map<std::string, json::Value> configured;
  for (const auto& [name, entry] : config.servers) configured.emplace(name, entry);
  // The actions server has no stored entry, so it gets one here, and the bot's name becomes part
  // of what its check is built from. The checked names are looked up with at() below, which throws
  // for a name without an entry.
  configured.insert_or_assign(std::string(kActionsServerName), json::Object{{"bot", bot}});
  std::vector<std::pair<std::string, approvals::StoredRule>> chosen;
  for (const auto& [name, rule] : config.gated_servers) chosen.emplace_back(name, stored_rule(rule));
  auto checks = approvals::build_server_checks(chosen, configured);
  for (auto& [name, check] : checks) {
    // Only a rule that names tools is compared with a list, so a server gated whole is not asked
    // for one. An empty `offered` function skips the listing.
    if (check.rule.mode == RuleMode::Tools && offered) check.offered = offered(name, configured.at(name));
  }
  return checks;
}

approvals::CommandCheck command_check(const ClaudeRunConfig& config) {
  // The values are captured by copy, so the check keeps working after `config` is gone.
  return [program = config.tool_program, patterns = config.command_patterns,
          off = config.commands_off](std::string_view command) -> std::expected<void, std::string> {
    auto admitted = admit_shell_command(command, program, patterns);
    // `off` changes only the wording of a refusal; whether a command is admitted is settled by the
    // program and the patterns above.
    if (!admitted && off) return std::unexpected(commands_off_text(*off));
    return admitted;
  };
}

approvals::ToolCallOf tool_call_of(const ClaudeRunConfig& config) {
  return [program = config.tool_program](std::string_view command) { return tool_program_call(command, program); };
}

std::string commands_off_text(std::string_view reason) {
  return fmt::format(
      "Tarn cannot keep its own files out of this bot's commands on this computer, so it runs none of them: {}",
      reason);
}

}  // namespace tarn::bots::claude
