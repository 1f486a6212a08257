/*
 * Chooses between the running executable and the AppImage around it. program_path returns its
 * argument, nullopt included, as soon as one of its checks does not hold, and names the AppImage
 * only after all of them.
 */
#include "base/program_path.hpp"

#include <cstdlib>
#include <system_error>

namespace tarn {
namespace fs = std::filesystem;

namespace {

// Component-wise, so /tmp/.mount_ab does not contain /tmp/.mount_abc/x.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f) {
    if (f->empty()) {
      continue;  // trailing separator
    }
    // A folder with more components than the path is not a match either.
    if (p == path.end() || *p != *f) {
      return false;
    }
    ++p;
  }
  return true;
}

}  // namespace

std::optional<fs::path> current_executable() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::nullopt;
  }
  return exe;
}

std::optional<fs::path> program_path(const std::optional<fs::path>& executable) {
  const char* appimage = std::getenv("APPIMAGE");
  if (appimage == nullptr || *appimage == '\0' || !executable) {
    return executable;
  }
  const char* appdir = std::getenv("APPDIR");
  // Child processes inherit both variables, so they may describe another AppImage that started
  // this program; the mount folder ties them to this executable.
  if (appdir == nullptr || *appdir == '\0' || !lies_inside(*executable, fs::path(appdir))) {
    return executable;
  }
  std::error_code error;
  if (!fs::is_regular_file(fs::path(appimage), error)) {
    return executable;
  }
  return fs::path(appimage);
}

}  // namespace tarn
