#include "base/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tarn {

std::optional<std::filesystem::path> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::filesystem::path home_folder(const std::filesystem::path& user_home) {
  if (const char* tarn_home = std::getenv("TARN_HOME"); tarn_home != nullptr) {
    return std::filesystem::path(tarn_home);
  }
  return user_home / ".tarn";
}

std::filesystem::path user_data_folder(const std::filesystem::path& user_home) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr) {
    std::filesystem::path path(data);
    if (path.is_absolute()) {
      return path;
    }
  }
  return user_home / ".local" / "share";
}

}  // namespace tarn
