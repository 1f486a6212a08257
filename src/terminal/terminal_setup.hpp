#pragma once
// The terminal steps of setup and exit: the output channels, the manager with
// its daemon folder, the start-up rejoin, and the drain at exit.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/app_handle.hpp"

namespace tarn::persistence {
class AppDatabase;
}

namespace tarn::terminal {

/// Registers the (empty) terminal output channels.
void setup_output_channels(AppHandle& app);

/// Builds and registers the TerminalManager: the daemon folder under `home`,
/// `program` to start the daemon with (none: it cannot be started), the
/// settings store when registered, and `app_db`, the manager's own connection.
void setup_terminal_manager(AppHandle& app, const std::filesystem::path& home,
                            std::optional<std::filesystem::path> program,
                            std::shared_ptr<persistence::AppDatabase> app_db);

/// The last setup step: rejoins the sessions the daemon still holds, apart from
/// the one-task workers' terminals. Fails with a text when the manager is not registered.
std::expected<void, std::string> rejoin_terminal_sessions(AppHandle& app,
                                                          const std::set<std::string>& one_task_workers);

/// A quit by signal asks no one: the daemon's sessions are kept running, as
/// they were when the desktop simply died, to be rejoined at the next start.
void keep_sessions_at_signal(AppHandle& app);

/// The exit step: drains the registered manager's sessions, if any.
void shutdown_terminal_sessions(AppHandle& app);

}  // namespace tarn::terminal
