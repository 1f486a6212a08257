#pragma once
// Tells the page when the bot list may have changed: a watch of the bots
// folder, so a bot made outside the window (`tarn-ide bot create`) shows at
// once, with nothing read again on a timer.

#include "base/app_handle.hpp"

namespace tarn::bots {

/// Starts the watch of the registered bots folder and registers it, each bot
/// that came, went or changed its profile told as "bot-connections-changed":
/// the event that already makes the page read a bot's state again. Logs and
/// goes on without it when the watch cannot be had.
void setup_bot_list_watch(AppHandle& app);

}  // namespace tarn::bots
