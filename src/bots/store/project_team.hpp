#pragma once
// Keeps a bot's project grants and its Team memberships in step: a granted
// bot is a member of the Team of the project's main worktree.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bots/model/bot_settings.hpp"
#include "bots/model/registered_repos.hpp"
#include "team/team_service.hpp"

namespace tarn::bots {

inline constexpr std::string_view kProjectTeamPrefix = "could not update the bot's project team: ";

/// kProjectTeamPrefix followed by `reason`.
std::string project_team_error(std::string_view reason);

/// The path of the project's one main worktree.
std::expected<std::string, std::string> project_main_worktree(RegisteredRepos& repos, const std::string& project_id);

/// Makes the bot a member of the worktree's Team once; answers the added member's id, none when it was one.
std::expected<std::optional<std::string>, std::string> ensure_bot_in_project_team(const std::filesystem::path& root,
                                                                                  team::TeamService& team,
                                                                                  const std::string& bot_id,
                                                                                  const std::string& worktree);

/// Records the grant after the bot joined the main worktree's Team; a grant
/// that cannot be written takes the membership it added back.
std::expected<void, std::string> grant_project_with_team(const std::filesystem::path& root, const std::string& bot_id,
                                                         const Grant& grant, const std::string& main_worktree,
                                                         team::TeamService& team);

/// At start-up: every bot joins the main-worktree Team of each granted project; failures are logged.
void reconcile_project_teams(const std::filesystem::path& root, RegisteredRepos& repos, team::TeamService& team);

}  // namespace tarn::bots
