#pragma once
// The settings step of setup: the store on config.json and its watcher.

#include <filesystem>
#include <memory>

#include "base/app_handle.hpp"
#include "config/config_store.hpp"

namespace tarn::config {

/// Opens the store on `config.json` in `home_folder` (the user home expands
/// "~"), starts its "config-watcher" thread and registers both in the
/// application's state registry. Cannot fail.
std::shared_ptr<ConfigStore> setup_config_store(AppHandle app, const std::filesystem::path& home_folder,
                                                const std::filesystem::path& user_home);

}  // namespace tarn::config
