#pragma once
// The file to start when the program starts itself again.

#include <filesystem>
#include <optional>

namespace tarn {

/// The running executable as the system reports it (/proc/self/exe), or nullopt.
std::optional<std::filesystem::path> current_executable();

/// The program path: the AppImage file (APPIMAGE) when the executable lies
/// inside the AppImage's mount folder (APPDIR) and that file exists; otherwise
/// `executable` unchanged. Reads both variables on every call.
std::optional<std::filesystem::path> program_path(const std::optional<std::filesystem::path>& executable);

}  // namespace tarn
