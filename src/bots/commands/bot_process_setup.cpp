/*
 * Wires the registry of background commands into the app at start-up: it joins the bots folder and
 * the terminals, attaches the two notifiers and registers the result as shared state. When a
 * command finishes, the notifier turns its message into a wake note on the thread that owns it.
 */
#include "bots/commands/bot_process_setup.hpp"

#include "bots/chat/bot_chat.hpp"
#include "bots/commands/bot_event_emitters.hpp"
#include "bots/processes/terminal_command_host.hpp"
#include "bots/store/bots_root.hpp"
#include "core/log.hpp"

namespace tarn::bots {

std::shared_ptr<BotProcesses> setup_bot_processes(AppHandle& app, BotProcesses::CommandGate gate,
                                                  PrivateFolders private_folders) {
  auto root = app.state.try_get<BotsRoot>();
  auto terminals = app.state.try_get<terminal::TerminalManager>();
  if (!root || !terminals) return nullptr;
  auto processes =
      std::make_shared<BotProcesses>(root->path, std::make_shared<TerminalCommandHost>(terminals), std::move(gate),
                                     std::move(private_folders));
  processes->set_changed_notifier(commands_notifier(app));
  // BotChat is looked up now, not when a command ends, so it has to be registered before this
  // call. The weak pointer doesn't keep the chat alive; once it is gone, messages are dropped.
  processes->set_finished_notifier([chat = std::weak_ptr<BotChat>(app.state.try_get<BotChat>())](
                                       const BotProcesses::Conversation& conversation, const std::string& message) {
    auto live = chat.lock();
    if (!live) return;
    if (conversation.is_channel) {
      tarn_core::log::warn("tarn_ide_lib::bots::bot_processes", "a command of bot {} ended in a channel, which is not told",
                           conversation.bot_id);
      return;
    }
    // The note goes in first so that the delivery started next finds it.
    live->add_wake(conversation.bot_id, conversation.owner, message);
    live->start_wake_delivery(conversation.bot_id, conversation.owner);
  });
  app.state.manage(processes);
  return processes;
}

}  // namespace tarn::bots
