#pragma once
// The folder that holds every bot's folder, shared by the bot commands.

#include <filesystem>

namespace tarn::bots {

/// The bots root: `bots` under the Tarn home folder.
struct BotsRoot {
  std::filesystem::path path;
};

}  // namespace tarn::bots
