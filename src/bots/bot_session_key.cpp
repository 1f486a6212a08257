/*
 * Splits a session key at its colons, and tells a trigger's session from others by the spelling of
 * its owner.
 */
#include "bots/bot_session_key.hpp"

#include <algorithm>

namespace tarn::bots::bot_bridge {

std::optional<BotSessionRef> parse_bot_session_key(std::string_view key) {
  constexpr std::string_view kPrefix = "bot:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kPrefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view owner = rest.substr(colon + 1);
  // A further colon rejects the key: "bot:b1:t1" parses, "bot:b1:t1:x" does not.
  if (owner.empty() || owner.find(':') != std::string_view::npos) return std::nullopt;
  constexpr std::string_view kChannel = "ch-";
  BotSessionRef ref{std::string(rest.substr(0, colon)), std::string(owner), false};
  // "bot:b1:ch-7" gives channel 7, while a bare "ch-" stays a thread owner.
  if (owner.starts_with(kChannel) && owner.size() > kChannel.size()) {
    ref.owner = std::string(owner.substr(kChannel.size()));
    ref.is_channel = true;
  }
  return ref;
}

bool session_is_automatic(const BotSessionRef& ref) {
  if (ref.is_channel) return false;
  constexpr std::string_view kPrefix = "auto-";
  const std::string_view owner = ref.owner;
  // The exact length, 5 + 32 = 37, is tested first, so the digit check below sees 32 characters.
  if (owner.size() != kPrefix.size() + 32 || !owner.starts_with(kPrefix)) return false;
  return std::ranges::all_of(owner.substr(kPrefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tarn::bots::bot_bridge
