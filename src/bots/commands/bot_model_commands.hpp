#pragma once
// The model catalogue of a bot provider, for the model picker of the bot
// forms. Asked anew at each call; nothing is kept.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsModelsCommand;

}  // namespace tarn::bots
