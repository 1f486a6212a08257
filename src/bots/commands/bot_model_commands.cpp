#include "bots/commands/bot_model_commands.hpp"

#include <expected>
#include <string>
#include <string_view>

#include "bots/engines/claude/claude_models.hpp"
#include "bots/model/model_catalog.hpp"
#include "config/config_store.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

constexpr std::string_view kChatGptOff = "Turn on ChatGPT plan usage in Settings → Bots & accounts.";
// Tarn has no ChatGPT client yet, so an enabled ChatGPT still has no session.
constexpr std::string_view kChatGptUnreachable = "ChatGPT is not available in this Tarn session.";
constexpr std::string_view kProviderUnsupported = "This bot provider is not available in Tarn.";

BotModelCatalog catalog_without_models(ModelCatalogState state, std::string_view detail) {
  return BotModelCatalog{.models = {}, .state = state, .detail = std::string(detail)};
}

BotModelCatalog provider_catalog(const config::ConfigStore& config, std::string_view provider) {
  if (provider == "claude") return claude::claude_model_catalog();
  if (provider == "chatgpt") {
    if (!config.snapshot_config().bots.chatgpt.enabled) {
      return catalog_without_models(ModelCatalogState::Disabled, kChatGptOff);
    }
    return catalog_without_models(ModelCatalogState::Unavailable, kChatGptUnreachable);
  }
  return catalog_without_models(ModelCatalogState::Unsupported, kProviderUnsupported);
}

// Every outcome is a catalogue: the picker shows its state in place.
std::expected<BotModelCatalog, error::IpcError> bots_models(ipc::State<config::ConfigStore> config,
                                                            std::string provider) {
  return provider_catalog(*config, provider);
}

}  // namespace

constinit const ipc::CommandEntry kBotsModelsCommand = ipc::command<&bots_models>(
    {.name = "bots_models",
     .args = {"provider"},
     .run = ipc::RunMode::Blocking,
     .doc = "The models a provider offers now, or the state that says why there are none. Never fails."});

}  // namespace tarn::bots
