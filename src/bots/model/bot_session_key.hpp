#pragma once
// The two key texts of the bot code. A session key, "bot:", the bot id, a
// colon and its owner (a thread id, or "ch-" and a channel id), names one bot
// taking part in one conversation: bots call tools with it, and the work they
// start reports to it. A conversation key, "bot:<bot>:<thread>" or
// "channel:<channel>", names a conversation for the UI.

#include <optional>
#include <string>
#include <string_view>

namespace tarn::bots::bot_bridge {

struct BotSessionRef {
  std::string bot_id;
  std::string owner;  // a thread id, or the channel id without "ch-"
  bool is_channel = false;
  friend bool operator==(const BotSessionRef&, const BotSessionRef&) = default;
};

/// The bot and owner of a session key; none for any other text (an agent's session id).
std::optional<BotSessionRef> parse_bot_session_key(std::string_view key);

/// The key text: "bot:{bot}:{owner text}".
std::string fmt_bot_session_key(const BotSessionRef& ref);

/// The thread id, or "ch-" and the channel id.
std::string owner_text(const BotSessionRef& ref);

/// "auto-" and 32 lower-case hex digits: a thread a trigger's run opened.
bool is_automatic_thread_id(std::string_view thread_id);

/// A thread session whose thread id is automatic; a channel session never is.
bool session_is_automatic(const BotSessionRef& ref);

struct ConversationKey {
  std::string bot_id;  // empty for a channel
  std::string id;      // the thread id, or the channel id
  bool is_channel = false;
  friend bool operator==(const ConversationKey&, const ConversationKey&) = default;
};

/// A conversation key; none for any other text. After "bot:<bot>:" the rest is
/// always a thread id, even when it begins with "ch-".
std::optional<ConversationKey> parse_conversation_key(std::string_view key);

/// "bot:{bot}:{thread}" or "channel:{channel}".
std::string fmt_conversation_key(const ConversationKey& key);

}  // namespace tarn::bots::bot_bridge
