/*
 * Joins the servers a bot configures with the rules stored for it, and changes one of those rules.
 * Both entry points load the bot's folder and servers first, so an unknown bot or unreadable
 * configuration stops them before the rules are touched. A change to named tools is checked for
 * form, then against the running server's offer, and is saved after both pass; the answer is a
 * listing read anew. The stored rules themselves live in the ApprovalRules object the caller hands
 * in.
 */
#include "bots/approvals/approval_rule_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "bots/mcp/mcp_config.hpp"
#include "bots/mcp/mcp_session.hpp"
#include "bots/store/bot_folder.hpp"

namespace tarn::bots::approvals {
namespace {

std::unexpected<std::string> rule_invalid(std::string reason) {
  return std::unexpected("the approval rule is not valid: " + reason);
}

// The bot's folder and configured servers; the person's sentence on failure.
struct BotServers {
  std::filesystem::path folder;
  tarn_core::json::Object servers;
};

std::expected<BotServers, std::string> bot_servers(const std::filesystem::path& bots_root, const std::string& bot) {
  auto dir = existing_bot_dir(bots_root, bot);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto servers = read_mcp_json(*dir);
  // The reader's own reason is dropped for one fixed sentence, while a folder failure above is
  // passed on as it is.
  if (!servers) return std::unexpected(std::string(kServersUnreadable));
  return BotServers{std::move(*dir), std::move(*servers)};
}

// The bot's configured server names, sorted; the person's sentence on failure.
std::expected<std::vector<std::string>, std::string> server_names(const std::filesystem::path& bots_root,
                                                                  const std::string& bot) {
  auto configured = bot_servers(bots_root, bot);
  if (!configured) return std::unexpected(std::move(configured.error()));
  std::vector<std::string> names;
  for (const auto& [name, entry] : configured->servers) names.push_back(name);
  // The sorted order here becomes the order of the listing.
  std::ranges::sort(names);
  return names;
}

// Names are compared exactly with what the server offers now: a rule for a
// name it lacks would leave the tool it meant unguarded.
std::expected<void, std::string> check_offered(const BotServers& configured, const std::string& server,
                                               const std::set<std::string>& tools) {
  // The entry is dereferenced without a check, so the caller must have made sure that the server
  // is configured; set_rule does so before it calls.
  const auto* entry = configured.servers.find(server);
  auto offered = mcp::probe_server(configured.folder, *entry);
  // A server that cannot be asked blocks a rule by names but not one for all tools, which needs no
  // list; the sentence points the person there.
  if (!offered) {
    return rule_invalid(fmt::format("the tools of {} could not be listed to check the names ({}); choose \"all\" "
                                    "to have every tool ask",
                                    server, offered.error()));
  }
  for (const std::string& tool : tools) {
    if (std::ranges::find(*offered, tool) == offered->end()) {
      return rule_invalid(fmt::format("{} offers no tool named \"{}\"", server, tool));
    }
  }
  return {};
}

}  // namespace

// The configured servers drive the result: a server without a stored rule is listed with mode
// None, and a stored rule whose server is no longer configured is left out of the listing but
// stays in the file.
std::expected<std::vector<ServerRule>, std::string> list_rules(const std::filesystem::path& bots_root,
                                                               const ApprovalRules& rules, const std::string& bot) {
  auto names = server_names(bots_root, bot);
  if (!names) return std::unexpected(std::move(names.error()));
  auto stored = rules.rules_of(bot);
  if (!stored) return rule_invalid(std::move(stored.error()));
  std::vector<ServerRule> listed;
  for (std::string& name : *names) {
    ServerRule rule{.server = std::move(name), .mode = RuleMode::None, .tools = {}};
    // The lookup goes through rule.server because name has been moved from by now.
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
  auto configured = bot_servers(bots_root, bot);
  if (!configured) return std::unexpected(std::move(configured.error()));
  // Checked ahead of the mode, so even removing a rule needs a configured server.
  if (configured->servers.find(server) == nullptr) return std::unexpected(std::string(kNoSuchServer));
  // Stays empty for mode None, which write_rule takes as removal. Clearing a rule therefore works
  // while the server cannot be reached, and tools passed with None or All are ignored.
  std::optional<StoredRule> rule;
  if (mode == RuleMode::All) rule = StoredRule{.mode = RuleMode::All, .tools = {}};
  if (mode == RuleMode::Tools) {
    // The cheap check of count and spelling comes first, so a badly formed name is refused without
    // contacting the server.
    auto checked = checked_tool_names(tools);
    if (!checked) return rule_invalid(std::move(checked.error()));
    if (auto offered = check_offered(*configured, server, *checked); !offered) {
      return std::unexpected(std::move(offered.error()));
    }
    rule = StoredRule{.mode = RuleMode::Tools, .tools = std::move(*checked)};
  }
  if (auto written = rules.write_rule(bot, server, std::move(rule)); !written) {
    return rule_invalid(std::move(written.error()));
  }
  // Reading the file again makes the answer show what was saved, including changes other callers
  // made to this bot's rules.
  return list_rules(bots_root, rules, bot);
}

}  // namespace tarn::bots::approvals
