#include "bots/store/project_team.hpp"

#include <algorithm>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_settings_file.hpp"
#include "core/log.hpp"

namespace tarn::bots {
namespace {

constexpr std::string_view kLogTarget = "tarn_ide_lib::bots::bots_commands";

// A snapshot read, or the prefixed Team error.
std::expected<bool, std::string> is_member(team::TeamService& team, const std::string& bot_id,
                                           const std::string& worktree) {
  auto members = team.snapshot();
  if (!members) return std::unexpected(project_team_error(team::team_error_message(members.error())));
  return std::ranges::any_of(*members, [&](const team::TeamMember& m) {
    return m.bot_id && *m.bot_id == bot_id && m.worktree == worktree;
  });
}

}  // namespace

std::string project_team_error(std::string_view reason) { return std::string(kProjectTeamPrefix) + std::string(reason); }

std::expected<std::string, std::string> project_main_worktree(RegisteredRepos& repos, const std::string& project_id) {
  auto checkouts = repos.project_worktrees(project_id);
  if (!checkouts) return std::unexpected(project_team_error(checkouts.error()));
  std::optional<std::string> main;
  for (const ProjectCheckout& checkout : *checkouts) {
    if (!checkout.is_main) continue;
    if (main) return std::unexpected(project_team_error("the project does not have exactly one registered main worktree"));
    main = checkout.path;
  }
  if (!main) return std::unexpected(project_team_error("the project does not have exactly one registered main worktree"));
  return *main;
}

std::expected<std::optional<std::string>, std::string> ensure_bot_in_project_team(const std::filesystem::path& root,
                                                                                  team::TeamService& team,
                                                                                  const std::string& bot_id,
                                                                                  const std::string& worktree) {
  auto member = is_member(team, bot_id, worktree);
  if (!member) return std::unexpected(std::move(member.error()));
  if (*member) return std::nullopt;
  auto detail = read_bot_instructions(root, bot_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  auto added = team.add_member(team::NewTeamMember{team::NewBotMember{bot_id, detail->name, worktree}});
  if (added) return added->id;
  // Another caller may have added it since the read: the Team refuses the second.
  auto again = is_member(team, bot_id, worktree);
  if (again && *again) return std::nullopt;
  return std::unexpected(project_team_error(team::team_error_message(added.error())));
}

std::expected<void, std::string> grant_project_with_team(const std::filesystem::path& root, const std::string& bot_id,
                                                         const Grant& grant, const std::string& main_worktree,
                                                         team::TeamService& team) {
  std::optional<std::string> added;
  bool changed = false;
  auto written = change_bot_settings(root, bot_id, [&](BotSettings& settings) -> std::expected<void, std::string> {
    auto joined = ensure_bot_in_project_team(root, team, bot_id, main_worktree);
    if (!joined) return std::unexpected(std::move(joined.error()));
    added = std::move(*joined);
    if (std::ranges::any_of(settings.projects, [&](const Grant& g) { return g.id == grant.id; })) return {};
    settings.projects.push_back(grant);
    changed = true;
    return {};
  });
  if (written) return {};
  if (changed && added) {
    if (auto removed = team.remove_member(*added); !removed) {
      tarn_core::log::error(kLogTarget, "could not remove an uncommitted project team member: {}",
                            team::team_error_message(removed.error()));
    }
  }
  return std::unexpected(std::move(written.error()));
}

void reconcile_project_teams(const std::filesystem::path& root, RegisteredRepos& repos, team::TeamService& team) {
  auto bots = list_bots(root);
  if (!bots) {
    tarn_core::log::error(kLogTarget, "could not read bots while reconciling project teams: {}", bots.error());
    return;
  }
  for (const BotSummary& bot : *bots) {
    auto folder = existing_bot_dir(root, bot.id);
    if (!folder) continue;
    auto settings = read_bot_json(*folder);
    if (!settings) continue;
    for (const Grant& grant : settings->projects) {
      auto worktree = project_main_worktree(repos, grant.id);
      auto joined = worktree ? ensure_bot_in_project_team(root, team, bot.id, *worktree)
                             : std::unexpected(std::move(worktree.error()));
      if (!joined) {
        tarn_core::log::error(kLogTarget, "could not add bot {} to project {} team: {}", bot.id, grant.id,
                              joined.error());
      }
    }
  }
}

}  // namespace tarn::bots
