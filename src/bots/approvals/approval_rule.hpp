#pragma once
// One server's stored approval rule: every tool, or the named ones.

#include <set>
#include <string>

#include "bots/model/mcp_approval_records.hpp"

namespace tarn::bots::approvals {

/// A rule as the rules file keeps it and a turn's check holds it; `tools` is
/// filled only for mode Tools.
struct StoredRule {
  RuleMode mode = RuleMode::None;
  std::set<std::string> tools;
  friend bool operator==(const StoredRule&, const StoredRule&) = default;

  /// Whether the rule names `tool` (None names nothing, All every tool).
  bool names(const std::string& tool) const {
    return mode == RuleMode::All || (mode == RuleMode::Tools && tools.contains(tool));
  }
};

}  // namespace tarn::bots::approvals
