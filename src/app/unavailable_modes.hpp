#pragma once
// Modes whose keyword is reserved but whose program is not part of this build:
// they refuse plainly instead of falling through to the desktop.

#include <optional>

#include "app/entry.hpp"

namespace tarn {

/// `--bot-host …`: prints that the headless bot host is not in this build; 2.
int bot_host_unavailable(const Args& args);

/// Declines unless the first argument is "bot"; else prints that the bot
/// command line is not in this build and gives 2.
std::optional<int> bot_cli_unavailable(const Args& args);

}  // namespace tarn
