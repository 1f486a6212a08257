#include "bots/approvals/approval_rule_listing.hpp"

#include <algorithm>

#include "bots/mcp/mcp_config.hpp"
#include "bots/store/bot_folder.hpp"

namespace tarn::bots::approvals {
namespace {

std::unexpected<std::string> rule_invalid(std::string reason) {
  return std::unexpected("the approval rule is not valid: " + reason);
}

// The bot's configured server names, sorted; the person's sentence on failure.
std::expected<std::vector<std::string>, std::string> server_names(const std::filesystem::path& bots_root,
                                                                  const std::string& bot) {
  auto dir = existing_bot_dir(bots_root, bot);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto servers = read_mcp_json(*dir);
  if (!servers) return std::unexpected(std::string(kServersUnreadable));
  std::vector<std::string> names;
  for (const auto& [name, entry] : *servers) names.push_back(name);
  std::ranges::sort(names);
  return names;
}

}  // namespace

std::expected<std::vector<ServerRule>, std::string> list_rules(const std::filesystem::path& bots_root,
                                                               const ApprovalRules& rules, const std::string& bot) {
  auto names = server_names(bots_root, bot);
  if (!names) return std::unexpected(std::move(names.error()));
  auto stored = rules.rules_of(bot);
  if (!stored) return rule_invalid(std::move(stored.error()));
  std::vector<ServerRule> listed;
  for (std::string& name : *names) {
    ServerRule rule{.server = std::move(name), .mode = RuleMode::None, .tools = {}};
    if (auto found = stored->find(rule.server); found != stored->end()) {
      rule.mode = found->second.mode;
      rule.tools.assign(found->second.tools.begin(), found->second.tools.end());
    }
    listed.push_back(std::move(rule));
  }
  return listed;
}

std::expected<std::vector<ServerRule>, std::string> set_rule(const std::filesystem::path& bots_root,
                                                             ApprovalRules& rules, const std::string& bot,
                                                             const std::string& server, RuleMode mode,
                                                             const std::vector<std::string>& tools) {
  auto names = server_names(bots_root, bot);
  if (!names) return std::unexpected(std::move(names.error()));
  if (std::ranges::find(*names, server) == names->end()) return std::unexpected(std::string(kNoSuchServer));
  std::optional<StoredRule> rule;
  if (mode == RuleMode::All) rule = StoredRule{.mode = RuleMode::All, .tools = {}};
  if (mode == RuleMode::Tools) {
    auto checked = checked_tool_names(tools);
    if (!checked) return rule_invalid(std::move(checked.error()));
    rule = StoredRule{.mode = RuleMode::Tools, .tools = std::move(*checked)};
  }
  if (auto written = rules.write_rule(bot, server, std::move(rule)); !written) {
    return rule_invalid(std::move(written.error()));
  }
  return list_rules(bots_root, rules, bot);
}

}  // namespace tarn::bots::approvals
