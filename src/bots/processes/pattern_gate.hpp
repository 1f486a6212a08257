#pragma once
// Which command lines a bot may leave running: those its granted patterns match.

#include <filesystem>

#include "bots/processes/bot_processes.hpp"

namespace tarn::bots {

/// The gate over each bot's patterns in its bot.json under `bots_root`.
BotProcesses::CommandGate pattern_gate(std::filesystem::path bots_root);

}  // namespace tarn::bots
