/*
 * Builds the applier that carries approved configuration changes into the bot store. Three
 * callbacks go into a ConfigurationStores, each adapting a store function to the signature the
 * applier calls, and the filled struct moves into a StoreConfigurationApplier registered under the
 * ConfigurationApplier type. BotsRoot therefore has to be registered in the application state
 * before this runs.
 */
#include "bots/commands/bot_configuration_setup.hpp"

#include "bots/mcp/mcp_config.hpp"
#include "bots/store/bot_configuration_applier.hpp"
#include "bots/store/bot_skills.hpp"
#include "bots/store/bots_root.hpp"

namespace tarn::bots {

void setup_configuration_applier(AppHandle& app) {
  auto root = app.state.try_get<BotsRoot>();
  if (!root) return;
  ConfigurationStores stores;
  // Through the checked install, so a folder inside the bots' own is refused here too.
  stores.install_skill = [](const std::filesystem::path& bot_dir, const std::filesystem::path& folder,
                            std::string_view name, std::string_view digest) -> std::expected<void, std::string> {
    // The install wants the bots' root and the bot's id apart, so the path is split: "bots/helper"
    // gives "bots" and "helper". A trailing slash would leave the id empty.
    auto installed = install_reviewed_skill(bot_dir.parent_path(), bot_dir.filename().string(), folder, name, digest);
    if (!installed) return std::unexpected(std::move(installed.error()));
    return {};
  };
  stores.add_mcp_server = [](const std::filesystem::path& bot_dir,
                             const McpServerEntry& entry) -> std::expected<void, std::string> {
    // The value of a successful add is dropped; only the error text travels on to the applier.
    auto added = add_reviewed_server(bot_dir, entry.name, entry.config);
    if (!added) return std::unexpected(std::move(added.error()));
    return {};
  };
  stores.check_mcp_entry = [](const std::filesystem::path& bot_dir, const McpServerEntry& entry) {
    return add_server(bot_dir, entry.name, entry.config);
  };
  app.state.manage<ConfigurationApplier>(std::make_shared<StoreConfigurationApplier>(root->path, std::move(stores)));
}

}  // namespace tarn::bots
