#pragma once
// The rule of each MCP server a bot has, and the change of one of them: the
// logic behind the rule commands. Failures are the person's sentences.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "bots/approvals/approval_rules_file.hpp"
#include "bots/model/mcp_approval_records.hpp"

namespace tarn::bots::approvals {

inline constexpr std::string_view kNoSuchServer = "the bot has no MCP server with that name";
inline constexpr std::string_view kServersUnreadable = "the MCP servers are not valid: the MCP servers could not be read";

/// One rule per server the bot configures, by name; a server without a stored rule has mode none.
std::expected<std::vector<ServerRule>, std::string> list_rules(const std::filesystem::path& bots_root,
                                                               const ApprovalRules& rules, const std::string& bot);

/// Sets one configured server's rule (tools only for mode tools, checked) and
/// answers the new listing.
std::expected<std::vector<ServerRule>, std::string> set_rule(const std::filesystem::path& bots_root,
                                                             ApprovalRules& rules, const std::string& bot,
                                                             const std::string& server, RuleMode mode,
                                                             const std::vector<std::string>& tools);

}  // namespace tarn::bots::approvals
