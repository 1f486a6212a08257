// Pictures a bot posts during its own turn, and the protection check that
// decides whether project files may reach a thread at all.

#include <algorithm>

#include "bots/chat/bot_chat.hpp"
#include "bots/chat/bot_chat_parts.hpp"
#include "bots/prompt/confidential_marks.hpp"
#include "bots/store/bot_conversation.hpp"
#include "bots/store/bot_image.hpp"
#include "core/unix_secs.hpp"

namespace tarn::bots {

// Answers from the marks stored in the thread's folder, read under the conversation lock. An
// unreadable marks file is an error and not a "no", so a caller can't take it for an open thread.
std::expected<bool, std::string> BotChat::thread_is_confidential(const std::string& bot, const std::string& thread) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  std::lock_guard lock(conversation_lock_);
  auto marks = chat_error_text(read_confidential_marks(target->folder));
  if (!marks) return std::unexpected(std::move(marks.error()));
  return conversation_is_private(*marks);
}

// Cheap checks and decoding come first, then everything that depends on the state of the
// conversation happens under one hold of its lock, up to the append. The running turn, the privacy
// marks and the duplicate check therefore still hold when the message is written.
std::expected<ChatMessage, std::string> BotChat::publish_turn_image(const std::string& bot, const std::string& thread,
                                                                    std::string_view name,
                                                                    std::string_view media_type,
                                                                    std::vector<std::uint8_t> bytes) {
  auto target = resolve(bot, thread);
  if (!target) return std::unexpected(std::move(target.error()));
  if (bytes.size() > kImageByteLimit) return std::unexpected(std::string(kImageRefused));
  // Checked before the lock: decoding a large picture takes a while.
  auto accepted = check_image_bytes(std::move(bytes), media_type, name);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  const auto refused = [] { return std::unexpected(std::string(kTurnImageRefused)); };

  ChatMessage message;
  {
    std::lock_guard lock(conversation_lock_);
    std::string turn;
    {
      std::lock_guard running(running_lock_);
      const auto found = running_.find(target->key);
      // A picture needs a live turn with its engine attached, no stop requested, and a question
      // behind it. Wake and trigger turns register with no `turn`, so they are refused here.
      if (found == running_.end() || !found->second.active || !found->second.engine_attached ||
          found->second.stop_requested || !found->second.turn) {
        return refused();
      }
      // Copied out because the running lock is released before the slower file work.
      turn = *found->second.turn;
    }
    auto marks = read_confidential_marks(target->folder);
    // Unreadable marks count as private, so doubt ends in a refusal.
    if (!marks || conversation_is_private(*marks)) return refused();
    if (engine_->supports_private(bot)) return refused();
    auto messages = chat_error_text(bot_conversation::read_all_messages(target->folder));
    if (!messages) return std::unexpected(std::move(messages.error()));
    // The id is derived from the turn, "abc" giving "abc:image", which limits a turn to one
    // picture: a second finds the id already stored.
    const std::string id = turn + ":image";
    if (std::ranges::find(*messages, id, &ChatMessage::id) != messages->end()) return refused();

    auto saved = save_image(target->folder, *accepted, std::nullopt);
    if (!saved) return std::unexpected(std::move(saved.error()));
    message = ChatMessage{.id = id,
                          .author = Author::Bot,
                          .text = "",
                          .at = tarn_core::unix_secs::now_secs(),
                          .image = tarn_core::json::to_value(*saved)};
    if (auto appended = bot_conversation::append_messages(target->folder, {message}); !appended) {
      // The picture is saved before the message that names it, so a failed append has to remove it
      // or it would stay behind with no message.
      delete_image(target->folder, saved->id);
      return std::unexpected(appended.error().message());
    }
  }
  // Called after the block above has released the conversation lock.
  if (message_added_hook_) message_added_hook_(target->conversation, message);
  return message;
}

}  // namespace tarn::bots
