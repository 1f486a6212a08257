#include "browser/engine_files.hpp"

namespace tarn::browser {

std::filesystem::path engine_dir(const std::filesystem::path& home) { return home / "engine"; }

std::filesystem::path current_dir(const std::filesystem::path& home) { return engine_dir(home) / "current"; }

std::filesystem::path host_program_path(const std::filesystem::path& home) {
  return current_dir(home) / "tarn-browser-host";
}

}  // namespace tarn::browser
