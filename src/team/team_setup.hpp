#pragma once
// The Team's setup step: its own app.db connection, the TeamService, and the
// link through which the terminal manager ties sessions to members.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/app_handle.hpp"
#include "team/team_service.hpp"
#include "terminal/terminal_manager.hpp"

namespace tarn::team {

/// Opens the Team's connection to app.db and registers the TeamService, which
/// asks `bot_exists` (from the bots, above the Team) whether a bot member may be.
std::expected<std::shared_ptr<TeamService>, std::string> setup_team_service(StateRegistry& state,
                                                                            const std::filesystem::path& user_home,
                                                                            BotExists bot_exists);

/// The terminal manager's Team side over `service`; each change that went through emits "team-changed".
std::shared_ptr<terminal::SessionTeamLink> session_team_link(std::shared_ptr<TeamService> service, AppHandle app);

/// Hands the registered TeamService to the registered TerminalManager, when both exist.
void link_terminals_to_team(AppHandle& app);

}  // namespace tarn::team
