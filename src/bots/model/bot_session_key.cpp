/*
 * Converts between key strings and structs for two key families, bot sessions and conversations.
 * Both parsers strip a prefix and share one strict splitter, giving nothing on any malformed key.
 * The formatters do no checking, so an empty part or one with a colon yields a key that the
 * parsers refuse.
 */
#include "bots/model/bot_session_key.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tarn::bots::bot_bridge {
namespace {

// Marks a channel as the owner of a session, so an owner with this prefix is read as a channel.
constexpr std::string_view kChannelOwner = "ch-";

// "<left>:<right>" with both parts non-empty and no further colon.
std::optional<std::pair<std::string_view, std::string_view>> split_pair(std::string_view rest) {
  // The returned views point into `rest`; callers copy them into strings.
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  const std::string_view right = rest.substr(colon + 1);
  if (right.find(':') != std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, colon), right};
}

}  // namespace

// "bot:ana:t1" gives owner "t1", and "bot:ana:ch-ops" gives channel "ops" without its prefix.
std::optional<BotSessionRef> parse_bot_session_key(std::string_view key) {
  constexpr std::string_view kPrefix = "bot:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  const auto parts = split_pair(key.substr(kPrefix.size()));
  if (!parts) return std::nullopt;
  const auto [bot, owner] = *parts;
  if (!owner.starts_with(kChannelOwner)) return BotSessionRef{std::string(bot), std::string(owner), false};
  // A bare "ch-" names no channel.
  if (owner.size() == kChannelOwner.size()) return std::nullopt;
  return BotSessionRef{std::string(bot), std::string(owner.substr(kChannelOwner.size())), true};
}

std::string fmt_bot_session_key(const BotSessionRef& ref) { return fmt::format("bot:{}:{}", ref.bot_id, owner_text(ref)); }

std::string owner_text(const BotSessionRef& ref) {
  return ref.is_channel ? std::string(kChannelOwner) + ref.owner : ref.owner;
}

bool is_automatic_thread_id(std::string_view thread_id) {
  constexpr std::string_view kPrefix = "auto-";
  // The length test demands 5 + 32 = 37 characters; uppercase hex digits are refused below.
  if (thread_id.size() != kPrefix.size() + 32 || !thread_id.starts_with(kPrefix)) return false;
  return std::ranges::all_of(thread_id.substr(kPrefix.size()),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A channel never counts, even if its name has the automatic form.
bool session_is_automatic(const BotSessionRef& ref) { return !ref.is_channel && is_automatic_thread_id(ref.owner); }

std::optional<ConversationKey> parse_conversation_key(std::string_view key) {
  constexpr std::string_view kBot = "bot:";
  constexpr std::string_view kChannel = "channel:";
  if (key.starts_with(kBot)) {
    const auto parts = split_pair(key.substr(kBot.size()));
    if (!parts) return std::nullopt;
    // No "ch-" handling here: "bot:ana:ch-ops" keeps the id "ch-ops" and is no channel.
    return ConversationKey{std::string(parts->first), std::string(parts->second), false};
  }
  if (key.starts_with(kChannel)) {
    const std::string_view channel = key.substr(kChannel.size());
    if (channel.empty() || channel.find(':') != std::string_view::npos) return std::nullopt;
    // A channel key has no bot, so `bot_id` stays empty.
    return ConversationKey{{}, std::string(channel), true};
  }
  return std::nullopt;
}

std::string fmt_conversation_key(const ConversationKey& key) {
  return key.is_channel ? fmt::format("channel:{}", key.id) : fmt::format("bot:{}:{}", key.bot_id, key.id);
}

}  // namespace tarn::bots::bot_bridge
