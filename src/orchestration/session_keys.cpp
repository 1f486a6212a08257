/*
 * Splits a bot session key into bot id and owner; bot_id_of_session builds on that split, and
 * session_is_automatic takes its result.
 */
#include "orchestration/session_keys.hpp"

#include <algorithm>

#include "bots/model/bot_session_key.hpp"

namespace tarn::orchestration {

std::optional<BotSessionRef> parse_bot_session_key(std::string_view session_id) {
  constexpr std::string_view kPrefix = "bot:";
  if (!session_id.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = session_id.substr(kPrefix.size());
  // "bot:b1:ch-7" gives bot b1, owner ch-7 and a channel. "bot:b1" and "bot:b1:x:y" give nothing.
  if (std::ranges::count(rest, ':') != 1) return std::nullopt;
  const std::size_t colon = rest.find(':');
  const std::string_view bot = rest.substr(0, colon);
  const std::string_view owner = rest.substr(colon + 1);
  if (bot.empty() || owner.empty()) return std::nullopt;
  return BotSessionRef{std::string(bot), std::string(owner), owner.starts_with("ch-")};
}

bool session_is_automatic(const BotSessionRef& ref) {
  // A channel is never automatic, so the bridge is asked only about thread owners.
  if (ref.channel) return false;
  return bots::bot_bridge::session_is_automatic({ref.bot_id, ref.owner, false});
}

namespace tools {
std::optional<std::string> bot_id_of_session(std::string_view session_id) {
  auto ref = parse_bot_session_key(session_id);
  if (!ref) return std::nullopt;
  return std::move(ref->bot_id);
}
}  // namespace tools

}  // namespace tarn::orchestration
