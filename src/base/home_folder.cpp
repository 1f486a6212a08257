/*
 * Finds the user's home and login shell, and derives the program's own, data and cache folders
 * from them. Environment variables are asked first, except for the shell, which comes from the
 * user database alone. The folder functions take the home as an argument and only build paths;
 * they create nothing on disk.
 */
#include "base/home_folder.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tarn {

namespace {

// A field of this account's entry in the user database, when it has one that is not empty.
std::optional<std::string> account_field(char* passwd::* field) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves found null, so
  // both are checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::nullopt;
  const char* value = found->*field;
  if (value == nullptr || *value == '\0') return std::nullopt;
  // The field points into buffer, which dies with this call, so the text is copied out.
  return std::string(value);
}

}  // namespace

std::optional<std::filesystem::path> user_home() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    return std::filesystem::path(home);
  }
  if (auto home = account_field(&passwd::pw_dir)) return std::filesystem::path(*home);
  return std::nullopt;
}

std::optional<std::string> account_shell() { return account_field(&passwd::pw_shell); }

std::filesystem::path home_folder(const std::filesystem::path& user_home) {
  if (const char* tarn_home = std::getenv("TARN_HOME"); tarn_home != nullptr) {
    return std::filesystem::path(tarn_home);
  }
  return user_home / ".tarn";
}

std::filesystem::path user_data_folder(const std::filesystem::path& user_home) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr) {
    std::filesystem::path path(data);
    // An empty value is not absolute either, so it falls through to the default like a relative
    // one.
    if (path.is_absolute()) {
      return path;
    }
  }
  return user_home / ".local" / "share";
}

std::filesystem::path user_cache_folder(const std::filesystem::path& user_home) {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr) {
    std::filesystem::path path(cache);
    if (path.is_absolute()) {
      return path;
    }
  }
  return user_home / ".cache";
}

}  // namespace tarn
