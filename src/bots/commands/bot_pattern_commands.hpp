#pragma once
// The command patterns a bot may run, for the bot's "Commands" settings.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsAllowedCommandsCommand;
extern const ipc::CommandEntry kBotsAllowCommandsCommand;
extern const ipc::CommandEntry kBotsDisallowCommandCommand;

}  // namespace tarn::bots
