#pragma once
// The applier of approved configuration changes over the bot store: new
// instructions and new bots are written here; skills and MCP servers go to
// their own stores through the functions given at construction.

#include <filesystem>
#include <functional>

#include "bots/store/bot_configuration.hpp"
#include "bots/store/configuration_applier.hpp"

namespace tarn::bots {

/// Installs the skill folder into the bot's skills when its content still has `digest`.
using InstallSkill = std::function<std::expected<void, std::string>(
    const std::filesystem::path& bot_dir, const std::filesystem::path& folder, std::string_view name,
    std::string_view digest)>;
/// Adds the server to the bot's MCP configuration under that configuration's lock, checking it there.
using AddMcpServer =
    std::function<std::expected<void, std::string>(const std::filesystem::path& bot_dir, const McpServerEntry& entry)>;

/// What the applier reaches beyond the bot folders; an empty function refuses its kind of change.
struct ConfigurationStores {
  InstallSkill install_skill;
  AddMcpServer add_mcp_server;
  McpEntryCheck check_mcp_entry;
};

class StoreConfigurationApplier final : public ConfigurationApplier {
 public:
  /// Applies changes to the bots under `bots_root`.
  StoreConfigurationApplier(std::filesystem::path bots_root, ConfigurationStores stores);

  /// Checks the stored change again, applies it and answers the bot's result sentence.
  std::expected<std::string, std::string> apply(std::string_view bot_id, std::string_view request_id,
                                                const ConfigurationChange& change) override;

 private:
  std::filesystem::path root_;
  ConfigurationStores stores_;
};

}  // namespace tarn::bots
