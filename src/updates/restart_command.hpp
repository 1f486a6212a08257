#pragma once
// Restarting into the installed version: the terminal daemon's sessions are
// kept, the program to start is chosen, and the shell ends this copy.

#include <filesystem>
#include <optional>

#include "base/app_handle.hpp"
#include "ipc/command.hpp"

namespace tarn::updates {

/// `APPIMAGE` when set and not empty, a regular file, and the running
/// executable `running` lies inside `APPDIR` (by path components); else `running`.
std::optional<std::filesystem::path> restart_program(const std::optional<std::filesystem::path>& running);

void restart_to_update(AppHandle app);

extern const ipc::CommandEntry kRestartToUpdateCommand;

}  // namespace tarn::updates
