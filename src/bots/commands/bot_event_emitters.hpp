#pragma once
// The emitters the bot services are given at start-up: each holds only the
// application handle, builds its payload and broadcasts it to every window.
// A failed delivery is dropped, so a service may emit under its own locks.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "bots/model/chat_message.hpp"

namespace tarn::bots {

/// Emits "bot-activity-changed" for a conversation key; the activity log's notifier.
std::function<void(const std::string& conversation)> activity_emitter(AppHandle app);

/// Emits "bot-turns-changed" for a conversation key.
std::function<void(const std::string& conversation)> turns_emitter(AppHandle app);

/// Emits "bot-reply-delta" with one new piece of a reply.
std::function<void(const std::string& conversation, const std::string& author, const std::string& text)>
reply_delta_emitter(AppHandle app);

/// Emits "chat-message-added" for a message saved outside a streamed reply.
std::function<void(const std::string& conversation, const ChatMessage& message)> message_added_emitter(AppHandle app);

/// Emits "bot-commands-changed" for a bot id.
std::function<void(const std::string& bot)> commands_notifier(AppHandle app);

/// Emits "bot-connections-changed" for a bot id.
std::function<void(const std::string& bot)> connections_notifier(AppHandle app);

/// The events of one channel answer, all under the key "channel:<channel>".
class ChannelEventSink {
 public:
  ChannelEventSink(AppHandle app, std::string channel_id);
  /// Emits "bot-reply-delta": one piece that `author` wrote.
  void reply_delta(const std::string& author, const std::string& text) const;
  /// Emits "channel-status"; `author` and `waiting` stay null and empty outside "answering".
  void status(const std::string& phase, std::optional<std::string> author, std::vector<std::string> waiting) const;
  /// Emits "chat-message-added" for a saved message.
  void message_added(const ChatMessage& message) const;

 private:
  AppHandle app_;
  std::string key_;
};

}  // namespace tarn::bots
