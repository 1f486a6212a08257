#pragma once
// The terminal steps of setup and exit: the output channels, the manager with
// its daemon folder, the start-up rejoin, and the drain at exit.

#include <filesystem>

#include "app/app_handle.hpp"

namespace tarn::terminal {

/// Registers OutputChannels and the TerminalManager (with the daemon folder
/// under `home`, the settings store and the app database when registered).
void setup_terminals(AppHandle& app, const std::filesystem::path& home);

/// The last setup step: rejoins the sessions the daemon still holds.
void rejoin_terminal_sessions(AppHandle& app);

/// The exit step: drains the registered manager's sessions, if any.
void shutdown_terminal_sessions(AppHandle& app);

}  // namespace tarn::terminal
