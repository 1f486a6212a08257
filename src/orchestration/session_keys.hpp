#pragma once
// Which caller a tool call's session id names: a bot's session key
// ("bot:<bot id>:<owner>", the owner a thread id or "ch-" and a channel id),
// or anything else, an agent's terminal session.

#include <optional>
#include <string>
#include <string_view>

namespace tarn::orchestration {

struct BotSessionRef {
  std::string bot_id;
  std::string owner;
  bool channel = false;  // the owner is "ch-" and a channel id
};

/// The bot and owner of "bot:" + bot id + ":" + owner (both non-empty, one colon between); none otherwise.
std::optional<BotSessionRef> parse_bot_session_key(std::string_view session_id);

/// A thread owner named "auto-" and 32 lower-case hex digits: a trigger's turn.
bool session_is_automatic(const BotSessionRef& ref);

namespace tools {
/// The bot id of a bot session key; none for an agent's session.
std::optional<std::string> bot_id_of_session(std::string_view session_id);
}  // namespace tools

}  // namespace tarn::orchestration
