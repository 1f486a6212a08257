#pragma once
// The person's view and edit of a bot's `MEMORY.md` from its details: the
// whole text, and how much of it loads into each turn.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsMemoryCommand;
extern const ipc::CommandEntry kBotsMemorySaveCommand;

}  // namespace tarn::bots
