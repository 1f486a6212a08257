/*
 * Wires channel chat from parts already registered on the app, so the engine must be registered
 * before this runs.
 */
#include "bots/commands/channel_chat_setup.hpp"

#include <utility>

#include "bots/commands/bot_event_emitters.hpp"
#include "bots/engines/bot_engine.hpp"

namespace tarn::bots {

std::shared_ptr<ChannelChatService> setup_channel_chat(AppHandle& app, const std::filesystem::path& home,
                                                       std::shared_ptr<ChannelRouter> router) {
  auto engine = app.state.try_get<BotEngine>();
  if (!engine) return nullptr;
  auto chat = std::make_shared<ChannelChatService>(home / "bots", home / "channels", std::move(engine));
  if (router) chat->set_router(std::move(router));
  // Set before the service is registered, so that no command meets the service without its
  // notifier.
  chat->set_activity_notifier(activity_emitter(app));
  app.state.manage(chat);
  return chat;
}

}  // namespace tarn::bots
