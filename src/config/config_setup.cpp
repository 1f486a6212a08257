#include "config/config_setup.hpp"

namespace tarn::config {

std::shared_ptr<ConfigStore> setup_config_store(AppHandle app, const std::filesystem::path& home_folder,
                                                const std::filesystem::path& user_home) {
  auto store = std::make_shared<ConfigStore>(config_file_path(home_folder), user_home);
  // The registry keeps the watcher for the life of the process.
  if (std::shared_ptr<ConfigWatcher> watcher = spawn_config_watcher(store, app)) {
    app.state.manage(std::move(watcher));
  }
  app.state.manage(store);
  return app.state.try_get<ConfigStore>();
}

}  // namespace tarn::config
