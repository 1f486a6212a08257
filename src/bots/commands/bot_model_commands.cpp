#include "bots/commands/bot_model_commands.hpp"

#include <expected>
#include <string>
#include <string_view>

#include "base/app_handle.hpp"
#include "bots/engines/chatgpt/chatgpt_model_catalog.hpp"
#include "bots/engines/claude/chatgpt_hand_over.hpp"
#include "bots/engines/claude/claude_models.hpp"
#include "bots/model/chatgpt_access.hpp"
#include "bots/model/model_catalog.hpp"
#include "error/ipc_error.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

constexpr std::string_view kProviderUnsupported = "This bot provider is not available in Tarn.";

BotModelCatalog catalog_without_models(ModelCatalogState state, std::string_view detail) {
  return BotModelCatalog{.models = {}, .state = state, .detail = std::string(detail)};
}

BotModelCatalog provider_catalog(const AppHandle& app, std::string_view provider) {
  if (provider == "claude") return claude::claude_model_catalog();
  if (provider == "chatgpt") {
    // The account checks the plan-usage switch before it hands out a token.
    auto access = app.state.try_get<ChatGptAccess>();
    if (!access) return catalog_without_models(ModelCatalogState::Unavailable, claude::kChatGptUnavailable);
    return chatgpt_engine::chatgpt_model_catalog(*access);
  }
  return catalog_without_models(ModelCatalogState::Unsupported, kProviderUnsupported);
}

// Every outcome is a catalogue: the picker shows its state in place.
std::expected<BotModelCatalog, error::IpcError> bots_models(AppHandle app, std::string provider) {
  return provider_catalog(app, provider);
}

}  // namespace

constinit const ipc::CommandEntry kBotsModelsCommand = ipc::command<&bots_models>(
    {.name = "bots_models",
     .args = {"provider"},
     .run = ipc::RunMode::Blocking,
     .doc = "The models a provider offers now, or the state that says why there are none. Never fails."});

}  // namespace tarn::bots
