#pragma once
// The rows of a bot's background-command tools over the registry of the
// commands bots leave running. They answer in channels too; a bot whose
// execution mode is Worktree cannot start one.

#include <memory>

#include "bots/processes/bot_processes.hpp"
#include "bots/model/registered_repos.hpp"
#include "bots/tools/bot_tool_service.hpp"

namespace tarn::bots::tools {

/// Adds the `bot_start_command`, `bot_commands_status` and `bot_stop_command`
/// rows over `processes`; a command that names a granted project runs in its
/// worktree, looked up in `repos` (none: no project can be named).
void add_command_tools(BotToolService& service, std::weak_ptr<BotProcesses> processes,
                       std::shared_ptr<RegisteredRepos> repos);

}  // namespace tarn::bots::tools
