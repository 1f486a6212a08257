#pragma once
// Hands a bot session's waiting notes to its thread as wake-up turns, one by
// one, on the thread that calls it.

#include <string>

#include "bots/chat/bot_chat.hpp"

namespace tarn::bots {

/// Delivers the session's notes until none waits; a note refused because the
/// thread answers goes back in front and waits for the next delivery.
void deliver_wake_notes(BotChat& chat, const std::string& bot, const std::string& owner);

}  // namespace tarn::bots
