#pragma once
// The commands that list, show, create, rename, re-instruct and delete bots.
// Each runs its work on the blocking pool; the bot store does the work and a
// refusal reaches the UI as the store's sentence.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsListCommand;
extern const ipc::CommandEntry kBotsGetCommand;
extern const ipc::CommandEntry kBotsCreateCommand;
extern const ipc::CommandEntry kBotsUpdateProfileCommand;
extern const ipc::CommandEntry kBotsUpdateInstructionsCommand;
extern const ipc::CommandEntry kBotsDeleteImpactCommand;
extern const ipc::CommandEntry kBotsDeleteCommand;

}  // namespace tarn::bots
