#pragma once
// The Jev key from the settings: whether one is saved, saving and forgetting
// it, and the test question that shows whether it works. No command answers
// the key itself.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsJevStatusCommand;
extern const ipc::CommandEntry kBotsJevSaveKeyCommand;
extern const ipc::CommandEntry kBotsJevClearKeyCommand;
extern const ipc::CommandEntry kBotsJevTestCommand;

}  // namespace tarn::bots
