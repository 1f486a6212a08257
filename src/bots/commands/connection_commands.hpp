#pragma once
// A bot's webhook connections as the connections panel reaches them: one
// command that carries one action and answers the bot's connections.

#include <filesystem>

#include "base/app_handle.hpp"
#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsConnectionsCommand;

/// Registers the connections store on `home`/bot-connections.json, with the
/// catalogue state for its grant checks, the change event as its listener,
/// and the catalogue's grant-change hook pointed at it. Runs after the
/// catalogue's setup.
void setup_bot_connections(AppHandle& app, const std::filesystem::path& home);

}  // namespace tarn::bots
