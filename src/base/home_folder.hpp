#pragma once
// Where the desktop keeps its own files, and whose home (and login shell) that is.

#include <filesystem>
#include <optional>
#include <string>

namespace tarn {

/// The user home: HOME when set and not empty, else the user database's entry;
/// nullopt when neither gives one.
std::optional<std::filesystem::path> user_home();

/// The account's login shell in the user database; nullopt when it names none.
std::optional<std::string> account_shell();

/// The home folder: TARN_HOME when set (unchanged, even when empty), else
/// `.tarn` inside `user_home`. Reads the variable on every call.
std::filesystem::path home_folder(const std::filesystem::path& user_home);

/// The user's data folder: XDG_DATA_HOME when absolute, else `.local/share`
/// inside `user_home`.
std::filesystem::path user_data_folder(const std::filesystem::path& user_home);

/// The user's cache folder: XDG_CACHE_HOME when absolute, else `.cache`
/// inside `user_home`.
std::filesystem::path user_cache_folder(const std::filesystem::path& user_home);

}  // namespace tarn
