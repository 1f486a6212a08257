#pragma once
// A bot's session key: "bot:", the bot id, a colon and its owner, a thread id
// or "ch-" and a channel id. Bots call tools with it, and the work they start
// reports to it.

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

/// A thread owner named "auto-" and 32 lower-case hex digits: a trigger's turn.
bool session_is_automatic(const BotSessionRef& ref);

}  // namespace tarn::bots::bot_bridge
