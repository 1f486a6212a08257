/*
 * Takes one entry at a time off the session's queue, finds its text, and runs a turn with it. An
 * entry either carries its text or is empty, in which case the work item hook supplies the text
 * and is told how delivery went.
 */
#include "bots/chat/wake_delivery.hpp"

#include <fmt/format.h>

#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"

namespace tarn::bots {

void deliver_wake_notes(BotChat& chat, const std::string& bot, const std::string& owner) {
  const WorkItemHook& hook = chat.work_item_hook();
  const std::string session = fmt::format("bot:{}:{}", bot, owner);
  for (;;) {
    auto taken = chat.take_first_wake(bot, owner);
    if (!taken) return;
    std::optional<std::string> note = std::move(*taken);
    std::optional<std::string> work_item;
    std::string text;
    if (note) {
      text = *note;
    } else {
      auto resolved = hook.resolve_note ? hook.resolve_note(session) : std::nullopt;
      // The empty entry is already off the queue, so one that resolves to nothing is simply
      // dropped.
      if (!resolved) continue;
      work_item = std::move(resolved->first);
      text = std::move(resolved->second);
    }
    const auto not_delivered = [&] {
      if (work_item && hook.note_not_delivered) hook.note_not_delivered(*work_item);
    };
    auto bot_dir = existing_bot_dir(chat.bots_folder(), bot);
    auto thread = bot_dir ? bot_thread::load_thread(*bot_dir, owner) : std::unexpected(StoreError{});
    if (!thread) {
      not_delivered();
      return;
    }
    auto sink = chat.wake_sink(bot, *thread);
    auto reply = chat.wake_turn(bot, *thread, text, *sink);
    if (!reply) {
      not_delivered();
      // `text` was a copy, so `note` is still whole here. For a work item it is empty, and the
      // next delivery asks the hook again.
      if (reply.error() == kBotBusy) chat.put_back_wake(bot, owner, std::move(note));
      return;
    }
    if (work_item && hook.note_delivered) hook.note_delivered(*work_item);
    if (const auto& added = chat.message_added_hook()) added(conversation_key(bot, *thread), *reply);
  }
}

}  // namespace tarn::bots
