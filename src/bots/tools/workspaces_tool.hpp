#pragma once
// `bot_list_workspaces`: the registered projects with what the bot may reach,
// or the checkouts of one granted project.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bots/model/bot_settings.hpp"
#include "bots/model/registered_repos.hpp"
#include "bots/tools/bot_tool_service.hpp"

namespace tarn::bots::tools {

/// One line per project: "- {name} (id: {id})", then the granted and default labels.
std::vector<std::string> project_lines(const std::vector<RegisteredProject>& projects,
                                       const std::vector<Grant>& grants,
                                       const std::optional<std::string>& default_project_id);

/// Adds the `bot_list_workspaces` row over the registered projects.
void register_workspaces_tool(BotToolService& service, std::shared_ptr<RegisteredRepos> repos);

}  // namespace tarn::bots::tools
