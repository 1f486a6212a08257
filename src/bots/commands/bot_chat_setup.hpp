#pragma once
// Builds the chat turn machine at start-up: settles what an earlier process
// left running, gives it the event emitters and the memory-capture setting,
// and registers it for the turn commands.

#include <memory>

#include "base/app_handle.hpp"
#include "bots/chat/bot_chat.hpp"

namespace tarn::bots {

/// Registers a BotChat over `engine` and `prompt` in the bots folder of the
/// registered BotsRoot; nothing without a BotsRoot. Answers the service.
std::shared_ptr<BotChat> setup_bot_chat(AppHandle& app, std::shared_ptr<BotEngine> engine,
                                        std::shared_ptr<TurnPrompt> prompt);

}  // namespace tarn::bots
