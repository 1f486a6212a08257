/*
 * Turns changes in the bot services into window events. Each factory returns a callable that keeps
 * its own copy of the application handle, fills a payload type and passes it to broadcast, which
 * takes the event name from that type and serializes the rest to JSON. ChannelEventSink does the
 * same for one channel, with the key fixed at construction.
 */
#include "bots/commands/bot_event_emitters.hpp"

#include "base/events.hpp"
#include "bots/model/bot_events.hpp"
#include "core/json.hpp"

namespace tarn::bots {
namespace {

// Payload has to provide kEventName and a JSON form, so the name and the shape of an event cannot
// be paired wrongly at a call site.
template <typename Payload>
void broadcast(AppHandle& app, const Payload& payload) {
  // The change stands whether or not a window heard of it.
  (void)events::emit_json(app, Payload::kEventName, tarn_core::json::to_json(payload));
}

}  // namespace

// The lambda is mutable because broadcast needs a non-const handle, and captured copies are const
// otherwise.
std::function<void(const std::string&)> activity_emitter(AppHandle app) {
  return [app](const std::string& conversation) mutable { broadcast(app, BotActivityChanged{conversation}); };
}

std::function<void(const std::string&)> turns_emitter(AppHandle app) {
  return [app](const std::string& conversation) mutable { broadcast(app, BotTurnsChanged{conversation}); };
}

// All three arguments are strings and fill the payload by position, so swapping two would still
// compile.
std::function<void(const std::string&, const std::string&, const std::string&)> reply_delta_emitter(AppHandle app) {
  return [app](const std::string& conversation, const std::string& author, const std::string& text) mutable {
    broadcast(app, BotReplyDelta{conversation, author, text});
  };
}

std::function<void(const std::string&, const ChatMessage&)> message_added_emitter(AppHandle app) {
  return [app](const std::string& conversation, const ChatMessage& message) mutable {
    broadcast(app, ChatMessageAdded{conversation, message});
  };
}

std::function<void(const std::string&)> commands_notifier(AppHandle app) {
  return [app](const std::string& bot) mutable { broadcast(app, BotCommandsChanged{bot}); };
}

std::function<void(const std::string&)> connections_notifier(AppHandle app) {
  return [app](const std::string& bot) mutable { broadcast(app, BotConnectionsChanged{bot}); };
}

// Takes the bare id and adds the prefix itself: "general" becomes "channel:general". Passing a
// full key would double the prefix.
ChannelEventSink::ChannelEventSink(AppHandle app, std::string channel_id)
    : app_(std::move(app)), key_("channel:" + std::move(channel_id)) {}

void ChannelEventSink::reply_delta(const std::string& author, const std::string& text) const {
  // The method is const and broadcast wants a non-const handle, so it works on a local copy.
  AppHandle app = app_;
  broadcast(app, BotReplyDelta{key_, author, text});
}

void ChannelEventSink::status(const std::string& phase, std::optional<std::string> author,
                              std::vector<std::string> waiting) const {
  AppHandle app = app_;
  broadcast(app, ChannelStatus{key_, phase, std::move(author), std::move(waiting)});
}

void ChannelEventSink::message_added(const ChatMessage& message) const {
  AppHandle app = app_;
  broadcast(app, ChatMessageAdded{key_, message});
}

}  // namespace tarn::bots
