#pragma once
// The checks every Team change applies before it writes: texts, worktrees,
// session ids, who may answer to whom and which tasks may wait for which.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "team/team_error.hpp"
#include "team/team_model.hpp"

namespace tarn::team::team_rules {

template <typename T>
using Result = std::expected<T, TeamError>;

/// One stored or planned dependency: (member, depends on).
using Edge = std::pair<std::string, std::string>;

/// An SSH worktree identifier as is, or a local absolute path without "..".
Result<void> check_worktree(std::string_view worktree);
/// 1 to 128 ASCII letters, digits, "-" or "_".
Result<void> check_session_id(std::string_view id);
/// The trimmed role of 1 to 40 characters.
Result<std::string> check_role(std::string_view role);
/// The trimmed task or done-when line of at most 2000 characters.
Result<std::string> check_task_text(std::string_view text);
/// 1 to 64 of a-z, 0-9 and "-".
bool is_bot_id(std::string_view id);

/// The member with `id`, or null.
const TeamMember* find(const std::vector<TeamMember>& members, std::string_view id);
/// Whether `member` may answer to `parent_id`, in the order the rules are checked.
Result<void> check_parent(const std::vector<TeamMember>& members, const TeamMember& member,
                          const std::string& parent_id);
/// Whether `member` may wait for each of `ids` without a cycle, given all edges.
Result<void> check_dependencies(const std::vector<TeamMember>& members, const TeamMember& member,
                                const std::vector<std::string>& ids, const std::vector<Edge>& edges);
/// The ids above `member` up to its root.
std::vector<std::string> orchestrators_above(const std::vector<TeamMember>& members, const TeamMember& member);

}  // namespace tarn::team::team_rules
