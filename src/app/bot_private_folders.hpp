#pragma once
// The folders where Tarn keeps a person's data, wherever they live, that no
// command a bot runs may see: its home and data folders, the window's web
// cache, the built-in browser's profiles in memory, and the prompts and tool
// images in the temporary folder.

#include <filesystem>
#include <vector>

namespace tarn {

/// Every such folder for `home` (Tarn's home folder) and `user_home`. Those
/// Tarn makes only when first needed are made now (mode 0700), so that a
/// command started before them cannot see them appear; one that cannot be
/// made is still listed, and hidden if it exists when a command starts.
std::vector<std::filesystem::path> bot_private_folders(const std::filesystem::path& home,
                                                       const std::filesystem::path& user_home);

}  // namespace tarn
