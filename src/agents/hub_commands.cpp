/*
 * Reads the managed hub's status and exposes that read as a UI command.
 */
#include "agents/hub_commands.hpp"

namespace tarn::agents {

using tarn_core::agents::HookHub;
using tarn_core::agents::HubStatus;

HubStatus hub_status(ipc::State<HookHub> hub) { return hub->status(); }

// constinit makes the entry ready before any dynamic initializer in another source file could read
// it.
constinit const ipc::CommandEntry kHubStatusCommand = ipc::command<&hub_status>(
    {.name = "hub_status",
     .run = ipc::RunMode::InPlace,
     .doc = "Whether the hook hub listens, so that the UI can warn at start when agent status and the CLI tools are off.",
     .bare_answer = true});

}  // namespace tarn::agents
