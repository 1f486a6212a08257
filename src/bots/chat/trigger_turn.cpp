// The turn a trigger run gives its bot: Tarn's trigger text in the run's own
// thread, answered with the trigger tools the engine offers such a thread. A
// message the person sends into the thread meanwhile waits, and is answered
// right after it by the same worker.

#include <string>
#include <string_view>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/bot_chat_parts.hpp"
#include "bots/prompt/confidential_marks.hpp"
#include "bots/store/bot_activity.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_folder.hpp"
#include "bots/store/bot_thread.hpp"
#include "core/text_rules.hpp"

namespace tarn::bots {

std::expected<TriggerTurnEnd, std::string> BotChat::trigger_turn(const std::string& bot, const std::string& thread,
                                                                 std::string_view text, DeltaSink& sink) {
  if (tarn_core::text::trim_unicode(text).empty()) return std::unexpected(std::string(kMessageLength));
  std::optional<TurnGuard> guard;
  std::unique_lock busy(busy_lock_);
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  if (busy_.contains(target->key)) return std::unexpected(std::string(kBotBusy));
  begin_run(target->key);
  guard.emplace(*this, target->key);
  busy.unlock();
  auto ended = answer_trigger(*target, text, sink);
  run_queued(*target, sink, *guard);
  return ended;
}

std::expected<TriggerTurnEnd, std::string> BotChat::answer_trigger(const Target& target, std::string_view text,
                                                                   DeltaSink& sink) {
  const bool is_private = engine_->supports_private(target.bot);
  const std::string reply_id = new_message_id() + "-reply";
  if (is_private) {
    std::lock_guard lock(conversation_lock_);
    auto marks = chat_error_text(read_confidential_marks(target.folder));
    if (!marks) return std::unexpected(std::move(marks.error()));
    mark(*marks, reply_id);
    if (auto written = chat_error_text(write_confidential_marks(target.folder, *marks)); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  {
    std::lock_guard running(running_lock_);
    running_[target.key] = RunningTurn{.turn = std::nullopt, .reply = reply_id, .active = true};
  }
  bot_activity::ActivityGuard activity(bot_activity::record_activity_run(
      target.folder, target.conversation, target.bot, reply_id, is_private, activity_hook_));
  TurnOutcome outcome;
  {
    bot_activity::CurrentRunScope current(activity.handle());
    outcome = call_engine(target, ChatMessage{}, std::string(text), is_private, sink);
  }
  {
    std::lock_guard lock(conversation_lock_);
    // As an interrupted question of a chat: what was cut off is no reply, and
    // no failure of the bot's either.
    if (!outcome.interrupted) {
      if (auto stored = bot_conversation::append_messages(target.folder, {reply_message(reply_id, outcome)});
          !stored) {
        return std::unexpected(stored.error().message());
      }
    }
    std::lock_guard running(running_lock_);
    running_[target.key].reply.reset();
  }
  activity.finish(outcome.stopped       ? ActivityOutcome::Stopped
                  : outcome.interrupted ? ActivityOutcome::Interrupted
                  : outcome.ok          ? ActivityOutcome::Finished
                                        : ActivityOutcome::Failed);
  notify_turns(target.conversation);
  if (outcome.stopped) return TriggerTurnEnd::Stopped;
  if (outcome.interrupted) return TriggerTurnEnd::Interrupted;
  return outcome.ok ? TriggerTurnEnd::Finished : TriggerTurnEnd::Unfinished;
}

}  // namespace tarn::bots
