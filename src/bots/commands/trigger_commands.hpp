#pragma once
// A bot's trigger rules as the bot settings reach them: one command that
// lists, saves, enables, pauses and removes them and answers the whole view.

#include <filesystem>

#include "base/app_handle.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsTriggersCommand;

/// Registers the trigger state on `bots_root`; its rules find no source until
/// a connections store is given to it.
void setup_bot_triggers(AppHandle& app, const std::filesystem::path& bots_root);

}  // namespace tarn::bots
