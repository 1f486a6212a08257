/*
 * Turns the rules file into maps and back, and changes one rule at a time. Reading is strict: one
 * unfit value refuses the whole file, since skipping it would make the next save drop a rule the
 * person wrote. A change reads, edits and writes the whole file under the mutex, so two changes
 * through the same object cannot lose each other's work. Empty rules and bots left without rules
 * disappear on the way in and out, which gives one text for one set of rules.
 */
#include "bots/approvals/approval_rules_file.hpp"

#include <fmt/format.h>

#include "bots/store/bot_file_io.hpp"
#include "core/json.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::bots::approvals {
namespace {

namespace json = tarn_core::json;
namespace fs = std::filesystem;

std::unexpected<std::string> broken() { return std::unexpected(std::string(kRulesFileBroken)); }

// symlink_status looks at the link itself, so a dangling link counts too; a missing file gives
// another type and is no link.
bool is_link(const fs::path& file) {
  std::error_code ec;
  return fs::symlink_status(file, ec).type() == fs::file_type::symlink;
}

// One server's value: "all", an empty array (no rule), or a non-empty array of valid names.
std::optional<std::optional<StoredRule>> rule_from(const json::Value& value) {
  // The outer optional is empty for a value that makes the file broken, the inner one for a valid
  // value that sets no rule. Callers must test them in that order.
  if (const std::string* text = value.as_string()) {
    if (*text == "all") return std::optional<StoredRule>(StoredRule{.mode = RuleMode::All, .tools = {}});
    return std::nullopt;
  }
  const json::Array* names = value.as_array();
  if (!names) return std::nullopt;
  if (names->empty()) return std::optional<StoredRule>();
  StoredRule rule{.mode = RuleMode::Tools, .tools = {}};
  for (const json::Value& name : *names) {
    const std::string* text = name.as_string();
    if (!text || !terminal::is_safe_name(*text)) return std::nullopt;
    rule.tools.insert(*text);
  }
  // Counted after the set has merged duplicates, so 65 entries with one repeated name still pass.
  if (rule.tools.size() > kMaxRuleTools) return std::nullopt;
  return std::optional<StoredRule>(std::move(rule));
}

}  // namespace

// The names are checked in the order given and the first bad one is quoted, before the limit is
// looked at. The limit counts distinct names.
std::expected<std::set<std::string>, std::string> checked_tool_names(const std::vector<std::string>& names) {
  if (names.empty()) return std::unexpected(std::string("a tool rule names at least one tool"));
  std::set<std::string> tools;
  for (const std::string& name : names) {
    if (!terminal::is_safe_name(name)) {
      return std::unexpected(fmt::format(
          "\"{}\" is not a tool name: use letters, digits, dashes, underscores and dots, up to 128 characters", name));
    }
    tools.insert(name);
  }
  if (tools.size() > kMaxRuleTools) return std::unexpected(std::string("a tool rule names at most 64 tools"));
  return tools;
}

std::expected<RulesMap, std::string> read_rules(const fs::path& file) {
  // Has to come before the read, which works by path and could follow the link.
  if (is_link(file)) return broken();
  auto text = read_text_file_if_any(file);
  if (!text) return broken();
  if (!*text) return RulesMap{};
  auto parsed = json::parse(**text);
  if (!parsed || !parsed->is_object()) return broken();
  RulesMap rules;
  for (const auto& [bot, servers] : *parsed->as_object()) {
    const json::Object* by_server = servers.as_object();
    if (!by_server) return broken();
    BotRules bot_rules;
    for (const auto& [server, value] : *by_server) {
      auto rule = rule_from(value);
      if (!rule) return broken();
      // An empty array adds nothing to the map, so the next save leaves that server out.
      if (*rule) bot_rules[server] = std::move(**rule);
    }
    if (!bot_rules.empty()) rules[bot] = std::move(bot_rules);
  }
  return rules;
}

// Relies on std::map and std::set for the byte order of bots, servers and tools; a change to
// unordered containers would make the text depend on hashing.
std::string rules_text(const RulesMap& rules) {
  json::Object file;
  for (const auto& [bot, servers] : rules) {
    json::Object by_server;
    for (const auto& [server, rule] : servers) {
      if (rule.mode == RuleMode::All) {
        // A rule of mode None, or of mode Tools without names, is left out; an empty array would
        // read back as no rule anyway.
        by_server.append(server, json::Value("all"));
      } else if (rule.mode == RuleMode::Tools && !rule.tools.empty()) {
        json::Array names(rule.tools.begin(), rule.tools.end());
        by_server.append(server, json::Value(std::move(names)));
      }
    }
    if (!by_server.empty()) file.append(bot, json::Value(std::move(by_server)));
  }
  return json::write(file);
}

std::expected<BotRules, std::string> ApprovalRules::rules_of(const std::string& bot) const {
  auto rules = read_rules(file_);
  if (!rules) return std::unexpected(std::move(rules.error()));
  auto found = rules->find(bot);
  if (found == rules->end()) return BotRules{};
  return std::move(found->second);
}

std::expected<void, std::string> ApprovalRules::write_rule(const std::string& bot, const std::string& server,
                                                           std::optional<StoredRule> rule) {
  // Held from the read to the save. Taking it for the write alone would let two callers start from
  // the same old text, and the later save would undo the earlier one.
  std::lock_guard lock(mutex_);
  auto rules = read_rules(file_);
  if (!rules) return std::unexpected(std::move(rules.error()));
  // This creates an empty entry for a bot that has none, which is erased again below if no rule
  // ends up in it.
  BotRules& bot_rules = (*rules)[bot];
  if (rule && rule->mode != RuleMode::None) {
    bot_rules[server] = std::move(*rule);
  } else {
    bot_rules.erase(server);
  }
  if (bot_rules.empty()) rules->erase(bot);
  // Looked at again because a link may have taken the file's place since the read.
  if (is_link(file_)) return broken();
  auto written = write_private(file_, rules_text(*rules));
  if (!written) return std::unexpected("could not save the approval rules: " + written.error());
  return {};
}

}  // namespace tarn::bots::approvals
