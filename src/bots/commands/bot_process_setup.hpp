#pragma once
// Builds the registry of bots' background commands at start-up, over the
// terminals, and tells the UI and the bots what becomes of each command.

#include <filesystem>
#include <memory>
#include <vector>

#include "base/app_handle.hpp"
#include "bots/processes/bot_processes.hpp"

namespace tarn::bots {

/// Registers a BotProcesses over the registered TerminalManager in the bots
/// folder, with `gate` deciding which command lines a bot may run and
/// `private_folders` out of their sight; nothing without both. A command
/// that ends by itself wakes its bot's thread.
std::shared_ptr<BotProcesses> setup_bot_processes(AppHandle& app, BotProcesses::CommandGate gate,
                                                  PrivateFolders private_folders);

}  // namespace tarn::bots
