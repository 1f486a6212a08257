#include "bots/commands/jev_setup.hpp"

#include <memory>

#include "config/config_store.hpp"
#include "core/private_file.hpp"

namespace tarn::bots {

std::shared_ptr<jev::JevDecider> setup_jev_decider(AppHandle& app, const std::filesystem::path& home) {
  // A save cut short by a crash leaves its temporary copy of the key behind.
  tarn_core::private_file::remove_stale_temp_files(home / jev::kKeyFile);
  auto config = app.state.try_get<config::ConfigStore>();
  auto decider = std::make_shared<jev::JevDecider>(
      home, [config] { return config && config->snapshot_config().bots.decider.enabled; });
  app.state.manage(decider);
  return decider;
}

}  // namespace tarn::bots
