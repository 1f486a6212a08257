#pragma once
// The commands a bot left running, for its Activity list: what each printed
// last, and a stop. The list lives in memory and is empty after a restart.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsRunningCommandsCommand;
extern const ipc::CommandEntry kBotsStopCommandCommand;

}  // namespace tarn::bots
