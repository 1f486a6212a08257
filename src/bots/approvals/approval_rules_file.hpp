#pragma once
// "mcp-approvals.json" in the home folder: for every bot, which tools of each
// of its MCP servers need the person's answer. Written compact with bots,
// servers and tools in byte order; one bad value makes the whole file broken,
// and a broken file is never overwritten. A link in its place is refused.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bots/approvals/approval_rule.hpp"

namespace tarn::bots::approvals {

/// One bot's rules by server name.
using BotRules = std::map<std::string, StoredRule>;
/// Every bot's rules by bot id.
using RulesMap = std::map<std::string, BotRules>;

inline constexpr std::string_view kRulesFileName = "mcp-approvals.json";
inline constexpr std::size_t kMaxRuleTools = 64;
inline constexpr std::string_view kRulesFileBroken =
    "the approval rules file cannot be read, so the rules cannot be changed until it is fixed or removed";

/// The sorted set of a Tools rule's names, or the refusal: none named, a bad
/// name (quoted in the text), more than 64 distinct names.
std::expected<std::set<std::string>, std::string> checked_tool_names(const std::vector<std::string>& names);

/// The whole file: empty when there is none; kRulesFileBroken when it cannot
/// be read, is a link or holds any value that is not a rule.
std::expected<RulesMap, std::string> read_rules(const std::filesystem::path& file);

/// The file's compact text of `rules`: bots without rules left out, "all" or the sorted names.
std::string rules_text(const RulesMap& rules);

/// The rules file of the home folder, with the lock every change holds.
class ApprovalRules {
 public:
  explicit ApprovalRules(std::filesystem::path file) : file_(std::move(file)) {}

  /// The bot's rules, or empty when the file names none; reads without the lock.
  std::expected<BotRules, std::string> rules_of(const std::string& bot) const;
  /// Sets the server's rule (none removes it) in one read-modify-write under
  /// the lock. A broken file stays untouched; a failed save is "could not save
  /// the approval rules: " and the system's reason.
  std::expected<void, std::string> write_rule(const std::string& bot, const std::string& server,
                                              std::optional<StoredRule> rule);
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
};

}  // namespace tarn::bots::approvals
