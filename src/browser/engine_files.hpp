#pragma once
// Where the browser engine lives under the home folder, and whether the one
// that is there can be used.

#include <filesystem>

namespace tarn::browser {

/// "engine" in the home folder.
std::filesystem::path engine_dir(const std::filesystem::path& home);
/// "current" in the engine folder: the link to the active release.
std::filesystem::path current_dir(const std::filesystem::path& home);
/// "tarn-browser-host" inside "current".
std::filesystem::path host_program_path(const std::filesystem::path& home);

}  // namespace tarn::browser
