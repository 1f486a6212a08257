#pragma once
// The hook commands: turn an agent's integration on or off, read its status,
// and list the agents; and the prompt files handed to agents.

#include "ipc/command.hpp"

namespace tarn::agents {

extern const ipc::CommandEntry kAgentCatalogCommand;
extern const ipc::CommandEntry kInstallHooksCommand;
extern const ipc::CommandEntry kRemoveHooksCommand;
extern const ipc::CommandEntry kHookStatusCommand;
extern const ipc::CommandEntry kWriteAgentPromptCommand;
extern const ipc::CommandEntry kPrepareAgentPromptCommand;

}  // namespace tarn::agents
