#pragma once
// The `hub_status` command: whether the hook hub listens, so that the UI can
// warn when agent status and the CLI tools are off.

#include "core/agents/hook_hub.hpp"
#include "ipc/command.hpp"

namespace tarn::agents {

using tarn_core::agents::HookHub;
using tarn_core::agents::HubStatus;

/// `hub_status`: the hub's current status; never fails.
HubStatus hub_status(ipc::State<HookHub> hub);

extern const ipc::CommandEntry kHubStatusCommand;

}  // namespace tarn::agents
