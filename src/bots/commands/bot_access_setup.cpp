/*
 * Both start-up steps here work on services found in the app state. The first registers
 * RegisteredRepos and the second looks it up, so in the other order the Teams would not be
 * reconciled. A missing service silently skips just the work that needs it.
 */
#include "bots/commands/bot_access_setup.hpp"

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/wake_delivery.hpp"
#include "bots/commands/bot_report_notes.hpp"
#include "bots/commands/workspace_registered_repos.hpp"
#include "bots/store/bots_root.hpp"
#include "bots/store/project_team.hpp"
#include "orchestration/service.hpp"
#include "team/team_service.hpp"

namespace tarn::bots {

void setup_registered_repos(AppHandle& app) {
  auto workspace = app.state.try_get<workspace::WorkspaceService>();
  if (!workspace) return;
  app.state.manage<RegisteredRepos>(workspace_registered_repos(std::move(workspace)));
}

void setup_bot_access(AppHandle& app) {
  if (auto chat = app.state.try_get<BotChat>()) {
    chat->set_wake_delivery(deliver_wake_notes);
    // A bot woken by its workers hears their reports.
    if (auto reports = app.state.try_get<orchestration::OrchestrationService>()) {
      chat->set_work_item_hook(report_notes_hook(std::move(reports)));
    }
  }
  auto root = app.state.try_get<BotsRoot>();
  auto repos = app.state.try_get<RegisteredRepos>();
  auto team = app.state.try_get<team::TeamService>();
  // All three are needed: the bots folder, the projects and the Teams to bring in line.
  if (root && repos && team) reconcile_project_teams(root->path, *repos, *team);
}

}  // namespace tarn::bots
