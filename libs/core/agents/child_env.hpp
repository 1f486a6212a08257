#pragma once
// The edit every child of Tarn gets of its environment: under an AppImage,
// the image's own variables go and its mount folder leaves every search path,
// so an agent, a shell or git started from Tarn runs as it would from a
// terminal of the desktop.

#include <string>
#include <utility>
#include <vector>

#include "core/process.hpp"

namespace tarn_core::agents {

/// The edit for a process whose environment is `environment`: empty unless
/// APPIMAGE is set and APPDIR is set and not empty. Then OWD, ARGV0, APPDIR
/// and APPIMAGE are removed, and every other variable whose value has
/// ":"-separated elements inside APPDIR loses them: set to the elements left,
/// or removed when none is left.
process::EnvEdit process_env_lists(const std::vector<std::pair<std::string, std::string>>& environment);

/// Installs the edit of this process's environment as the one every child
/// gets (the process runner, terminals, the terminal daemon).
void install_process_env_edit();

}  // namespace tarn_core::agents
