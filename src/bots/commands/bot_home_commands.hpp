#pragma once
// The home panel of a bot's details: its documents listed, read with their
// revision, saved over that revision, and one finished reply of a direct
// thread published as a new report. These fail with BotHomeFailure, whose
// kind the UI words itself.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsHomeListCommand;
extern const ipc::CommandEntry kBotsHomeReadCommand;
extern const ipc::CommandEntry kBotsHomeSaveCommand;
extern const ipc::CommandEntry kBotsHomeSaveReplyCommand;

}  // namespace tarn::bots
