#include "bots/bot_session_key.hpp"

namespace tarn::bots::bot_bridge {

std::optional<BotSessionRef> parse_bot_session_key(std::string_view key) {
  constexpr std::string_view kPrefix = "bot:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view owner = rest.substr(colon + 1);
  if (owner.empty() || owner.find(':') != std::string_view::npos) return std::nullopt;
  constexpr std::string_view kChannel = "ch-";
  BotSessionRef ref{std::string(rest.substr(0, colon)), std::string(owner), false};
  if (owner.starts_with(kChannel) && owner.size() > kChannel.size()) {
    ref.owner = std::string(owner.substr(kChannel.size()));
    ref.is_channel = true;
  }
  return ref;
}

}  // namespace tarn::bots::bot_bridge
