/*
 * Wires one BotChat together from the engine, the prompt and the app's emitters, and registers it
 * last, once its hooks are in place.
 */
#include "bots/commands/bot_chat_setup.hpp"

#include "bots/chat/memory_capture.hpp"
#include "bots/commands/bot_event_emitters.hpp"
#include "bots/store/bots_root.hpp"
#include "config/config_store.hpp"

namespace tarn::bots {

std::shared_ptr<BotChat> setup_bot_chat(AppHandle& app, std::shared_ptr<BotEngine> engine,
                                        std::shared_ptr<TurnPrompt> prompt) {
  auto root = app.state.try_get<BotsRoot>();
  if (!root) return nullptr;
  // Copies the engine pointer, so it must stay ahead of the next line, which moves that pointer
  // away.
  auto capture = std::make_shared<MemoryCapture>(engine);
  auto chat = std::make_shared<BotChat>(root->path, std::move(engine), std::move(prompt));
  chat->settle_all();
  chat->set_turns_hook(turns_emitter(app));
  chat->set_reply_delta_hook(reply_delta_emitter(app));
  chat->set_activity_hook(activity_emitter(app));
  chat->set_message_added_hook(message_added_emitter(app));
  // Read anew at each answered turn, so switching capture takes effect without a restart.
  chat->set_capture_predicate([config = app.state.try_get<config::ConfigStore>()](const std::string&) {
    // Without a ConfigStore the answer is no, so nothing is captured.
    return config != nullptr && config->snapshot_config().bots.memory.capture;
  });
  // The hook keeps the capture object alive. It receives the chat as an argument, since holding it
  // would make a reference cycle.
  chat->set_memory_capture([capture](BotChat& running, const std::string& bot, const std::string& thread) {
    capture->capture(running, bot, thread);
  });
  app.state.manage(chat);
  return chat;
}

}  // namespace tarn::bots
