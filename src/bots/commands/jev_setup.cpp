#include "bots/commands/jev_setup.hpp"

#include <memory>

#include "bots/engines/jev/jev_decider.hpp"
#include "config/config_store.hpp"
#include "core/private_file.hpp"

namespace tarn::bots {

void setup_jev_decider(AppHandle& app, const std::filesystem::path& home) {
  // A save cut short by a crash leaves its temporary copy of the key behind.
  tarn_core::private_file::remove_stale_temp_files(home / jev::kKeyFile);
  auto config = app.state.try_get<config::ConfigStore>();
  app.state.manage(std::make_shared<jev::JevDecider>(
      home, [config] { return config && config->snapshot_config().bots.decider.enabled; }));
}

}  // namespace tarn::bots
