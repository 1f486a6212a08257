#pragma once
// The commands of a bot's details view that change how it works: its engine,
// model and team, whether it asks before it acts, and its default project.
// None emits an event: the view shows the answer it gets.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsUpdateSetupCommand;
extern const ipc::CommandEntry kBotsApprovalModeCommand;
extern const ipc::CommandEntry kBotsSetApprovalModeCommand;
extern const ipc::CommandEntry kBotsDefaultProjectCommand;
extern const ipc::CommandEntry kBotsSetDefaultProjectCommand;

}  // namespace tarn::bots
