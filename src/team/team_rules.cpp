/*
 * Checks the values and links of a team before they are accepted, working only on the arguments it
 * is given. Text checks return the trimmed text to keep, and the others return nothing or the
 * first rule broken. The link checks expect the member list to cover everyone who may be named,
 * since an id missing from it is reported as not found.
 */
#include "team/team_rules.hpp"

#include <algorithm>
#include <set>

#include "core/text_rules.hpp"

namespace tarn::team::team_rules {
namespace {

using Kind = TeamError::Kind;
using tarn_core::text::char_count;
using tarn_core::text::trim_unicode;

// Takes lowercase hex only, with hyphens at 8, 13, 18 and 23, so one id has a single accepted
// spelling.
bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> check_worktree(std::string_view worktree) {
  constexpr std::string_view kSsh = "tarn-ssh://";
  if (worktree.starts_with(kSsh) && is_canonical_uuid(worktree.substr(kSsh.size()))) return {};
  if (worktree.starts_with("tarn-ssh:")) return refuse(Kind::InvalidWorktree);
  if (worktree.empty() || worktree.front() != '/') return refuse(Kind::InvalidWorktree);
  // Goes through the path segment by segment, so only a whole ".." is refused: "/a/../b" fails at
  // its third segment, counting the empty one before the first slash, while "/a/..b" passes.
  std::size_t start = 0;
  while (start <= worktree.size()) {
    const std::size_t end = std::min(worktree.find('/', start), worktree.size());
    if (worktree.substr(start, end - start) == "..") return refuse(Kind::InvalidWorktree);
    start = end + 1;
  }
  return {};
}

Result<void> check_session_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return refuse(Kind::InvalidSessionId);
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return refuse(Kind::InvalidSessionId);
  }
  return {};
}

Result<std::string> check_role(std::string_view role) {
  const auto trimmed = trim_unicode(role);
  const auto count = char_count(trimmed);
  // Counts characters after trimming, not bytes.
  if (count < 1 || count > 40) return refuse(Kind::InvalidRole);
  return std::string(trimmed);
}

Result<std::string> check_task_text(std::string_view text) {
  const auto trimmed = trim_unicode(text);
  // There is no lower limit: blank text is accepted and comes back empty.
  if (char_count(trimmed) > 2000) return refuse(Kind::InvalidTaskText);
  return std::string(trimmed);
}

bool is_bot_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

const TeamMember* find(const std::vector<TeamMember>& members, std::string_view id) {
  for (const auto& member : members) {
    if (member.id == id) return &member;
  }
  return nullptr;
}

// Lists the nearest orchestrator first: for C under B under A it gives B, A.
std::vector<std::string> orchestrators_above(const std::vector<TeamMember>& members, const TeamMember& member) {
  std::vector<std::string> above;
  const TeamMember* at = &member;
  // Bounded by the member count, so a damaged tree cannot loop.
  for (std::size_t steps = 0; steps < members.size() && at->parent_id; ++steps) {
    // Added before the lookup, so the list can end with an id that has no member.
    above.push_back(*at->parent_id);
    at = find(members, *at->parent_id);
    if (!at) break;
  }
  return above;
}

Result<void> check_parent(const std::vector<TeamMember>& members, const TeamMember& member,
                          const std::string& parent_id) {
  if (member.kind == TeamMemberKind::Bot) return refuse(Kind::BotNeverUnder);
  const TeamMember* parent = find(members, parent_id);
  if (!parent) return std::unexpected(TeamError::not_found(parent_id));
  if (parent->id == member.id) return refuse(Kind::SelfLink);
  if (parent->worktree != member.worktree) return refuse(Kind::OtherWorktree);
  if (!parent->orchestrator) return refuse(Kind::NotAnOrchestrator);
  // If A is already above the chosen parent B, the list for B contains A, and putting A under B
  // would close a loop.
  const auto above = orchestrators_above(members, *parent);
  if (std::ranges::find(above, member.id) != above.end()) {
    return refuse(Kind::OrchestratorUnderOwnMember);
  }
  return {};
}

// An edge runs from a waiting member to the one it waits for. The new ids need not be in edges,
// because a loop they create must lead back to the member.
Result<void> check_dependencies(const std::vector<TeamMember>& members, const TeamMember& member,
                                const std::vector<std::string>& ids, const std::vector<Edge>& edges) {
  for (const auto& id : ids) {
    const TeamMember* on = find(members, id);
    if (!on) return std::unexpected(TeamError::not_found(id));
    if (on->id == member.id) return refuse(Kind::DependencyCycle);
    if (on->worktree != member.worktree) return refuse(Kind::DependencyOtherWorktree);
    // With B waiting for A, giving A a dependency on B starts at B, reaches A and is refused.
    std::vector<std::string> stack{id};
    std::set<std::string> visited;
    while (!stack.empty()) {
      std::string at = std::move(stack.back());
      stack.pop_back();
      if (at == member.id) return refuse(Kind::DependencyCycle);
      // Without this, a loop among other members would keep the walk going forever.
      if (!visited.insert(at).second) continue;
      for (const auto& [from, to] : edges) {
        if (from == at) stack.push_back(to);
      }
    }
  }
  return {};
}

}  // namespace tarn::team::team_rules
