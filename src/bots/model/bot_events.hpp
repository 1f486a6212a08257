/*
 * Gives the bot events their payloads: plain structs with a constant event name, and next to them
 * the JSON mappings that turn them into the objects the UI receives. A struct and its mapping work
 * as a pair, so a member added to one has to be added to the other's field list before it reaches
 * the JSON. The structs keep no state and check nothing; whoever fills one supplies a well-formed
 * conversation key or bot.
 */
#pragma once
// The payloads of the bot events. Most only name what changed, and the UI
// reads it again; a reply delta, a channel status and an added message carry
// the new state itself. `thread` is always a conversation key,
// "bot:<bot>:<thread>" or "channel:<channel>".

#include "bots/model/chat_message.hpp"
#include "core/json_record.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::bots {

// Carries no index or offset, so the order of arrival is the only order there is: "Hel" followed
// by "lo" gives "Hello". A piece that is lost, repeated or swapped can't be noticed from the
// payload alone.
struct BotReplyDelta {
  static constexpr std::string_view kEventName = "bot-reply-delta";
  std::string thread;
  std::string author;
  std::string text;
};

struct ChannelStatus {
  static constexpr std::string_view kEventName = "channel-status";
  // A plain string rather than an enum, so the compiler doesn't catch a misspelt phase; the
  // accepted words are listed in the mapping's doc below.
  std::string thread;
  std::string phase;
  // Has a value only while somebody is writing. Its field has no `omit_empty`, so an empty one is
  // written as `null` and the key stays present.
  std::optional<std::string> author;
  // Leaves out the current author: with author "a" and waiting ["b", "c"], three replies are still
  // open and "b" comes next.
  std::vector<std::string> waiting;
};

struct ChatMessageAdded {
  static constexpr std::string_view kEventName = "chat-message-added";
  std::string thread;
  // Held by value, which is why this header needs the full ChatMessage type and not a forward
  // declaration.
  ChatMessage message;
};

struct BotCommandsChanged {
  static constexpr std::string_view kEventName = "bot-commands-changed";
  std::string bot;
};

struct BotConnectionsChanged {
  static constexpr std::string_view kEventName = "bot-connections-changed";
  std::string bot;
};

struct BotTurnsChanged {
  static constexpr std::string_view kEventName = "bot-turns-changed";
  std::string thread;
};

struct BotActivityChanged {
  static constexpr std::string_view kEventName = "bot-activity-changed";
  std::string thread;
};

}  // namespace tarn::bots

template <>
struct tarn_core::json::Mapping<tarn::bots::BotReplyDelta> {
  using R = tarn::bots::BotReplyDelta;
  static constexpr std::string_view name = "BotReplyDelta";
  static constexpr std::string_view doc =
      " One piece of a reply, in the order the engine writes it. `author` is the bot writing it; `text` is only the"
      " new piece, which the UI appends.";
  // The quoted keys are what the JSON holds, independent of the C++ member names. The tuple's
  // order is the order in which the members are written.
  static constexpr auto fields = std::tuple{field("thread", &R::thread), field("author", &R::author),
                                            field("text", &R::text)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ChannelStatus> {
  using R = tarn::bots::ChannelStatus;
  static constexpr std::string_view name = "ChannelStatus";
  static constexpr std::string_view doc =
      " Where a channel's answer stands: \"routing\" while the router chooses who answers, \"answering\" while"
      " `author` writes and `waiting` are still to answer after it, in order, and \"idle\" once nothing is left.";
  static constexpr auto fields = std::tuple{field("thread", &R::thread), field("phase", &R::phase),
                                            field("author", &R::author), field("waiting", &R::waiting)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::ChatMessageAdded> {
  using R = tarn::bots::ChatMessageAdded;
  static constexpr std::string_view name = "ChatMessageAdded";
  static constexpr std::string_view doc =
      " A message saved to a conversation outside a streamed reply; the UI shows it without reading the"
      " conversation again.";
  static constexpr auto fields = std::tuple{field("thread", &R::thread), field("message", &R::message)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotCommandsChanged> {
  using R = tarn::bots::BotCommandsChanged;
  static constexpr std::string_view name = "BotCommandsChanged";
  static constexpr std::string_view doc = " The background commands of one bot changed.";
  // Names the bot and no conversation, so a receiver can't narrow the change down to one thread.
  static constexpr auto fields = std::tuple{field("bot", &R::bot)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotConnectionsChanged> {
  using R = tarn::bots::BotConnectionsChanged;
  static constexpr std::string_view name = "BotConnectionsChanged";
  static constexpr std::string_view doc =
      " A bot's connection state or its deliveries changed; the UI reads the connections again.";
  static constexpr auto fields = std::tuple{field("bot", &R::bot)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotTurnsChanged> {
  using R = tarn::bots::BotTurnsChanged;
  static constexpr std::string_view name = "BotTurnsChanged";
  static constexpr std::string_view doc =
      " A turn of the thread was queued, started, answered, cancelled or interrupted; the UI reads the turns and"
      " the conversation again.";
  static constexpr auto fields = std::tuple{field("thread", &R::thread)};
};

template <>
struct tarn_core::json::Mapping<tarn::bots::BotActivityChanged> {
  using R = tarn::bots::BotActivityChanged;
  static constexpr std::string_view name = "BotActivityChanged";
  static constexpr std::string_view doc =
      " The activity of a conversation changed. Only an invalidation: the UI reads it again with bots_activity.";
  static constexpr auto fields = std::tuple{field("thread", &R::thread)};
};
