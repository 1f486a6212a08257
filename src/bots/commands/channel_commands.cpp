/*
 * Turns the UI's channel calls into work on the channel store or the chat service, and passes each
 * outcome through bot_result to become a BotError where it failed. Listing, creating and changing
 * members call the store directly, with the folders taken from the service. Deleting and reading a
 * conversation go through the service itself. The entries at the end bind each handler to its
 * command name, and their argument names follow the handler's parameters after the injected state.
 */
#include "bots/commands/channel_commands.hpp"

#include <expected>
#include <string>
#include <vector>

#include "bots/chat/channel_chat.hpp"
#include "bots/commands/bot_command_error.hpp"
#include "bots/model/channel_records.hpp"
#include "bots/model/chat_message.hpp"
#include "bots/store/channel.hpp"
#include "ipc/command.hpp"

namespace tarn::bots {
namespace {

using Channels = ipc::State<ChannelChatService>;

std::expected<std::vector<ChannelSummary>, BotError> channels_list(Channels chat) {
  return bot_result(channel::list_channels(chat->channels_root()));
}

// The bots folder is needed because member ids are checked against the bots that exist. One
// unknown id refuses the whole call, and no channel folder is made.
std::expected<ChannelSummary, BotError> channels_create(Channels chat, NewChannel channel) {
  return bot_result(channel::create_channel(chat->channels_root(), chat->bots_root(), channel));
}

// The id must match exactly: "Team-A" does not find the channel "team-a".
std::expected<ChannelSummary, BotError> channels_update_members(Channels chat, std::string id,
                                                                std::vector<std::string> members) {
  return bot_result(channel::update_members(chat->channels_root(), chat->bots_root(), id, members));
}

// Asks the service and not the store, because the refusal during a running answer depends on the
// service's turns.
std::expected<void, BotError> channels_delete(Channels chat, std::string id) {
  return bot_result(chat->delete_channel(id));
}

// A channel without messages answers an empty list; an id that names no channel is refused,
// path-like ones such as "../team-a" included.
std::expected<std::vector<ChatMessage>, BotError> channels_conversation(Channels chat, std::string id) {
  return bot_result(chat->channel_conversation(id));
}

using ipc::RunMode;

}  // namespace

// Every channel, by name.
constinit const ipc::CommandEntry kChannelsListCommand = ipc::command<&channels_list>(
    {.name = "channels_list", .run = RunMode::Blocking});
// Makes a channel with its members.
constinit const ipc::CommandEntry kChannelsCreateCommand = ipc::command<&channels_create>(
    {.name = "channels_create",
     .args = {"channel"},
     .run = RunMode::Blocking});
constinit const ipc::CommandEntry kChannelsUpdateMembersCommand = ipc::command<&channels_update_members>(
    {.name = "channels_update_members",
     .args = {"id", "members"},
     .run = RunMode::Blocking,
     .doc = "Replaces a channel's members, and returns the channel as it now is."});
constinit const ipc::CommandEntry kChannelsDeleteCommand = ipc::command<&channels_delete>(
    {.name = "channels_delete",
     .args = {"id"},
     .run = RunMode::Blocking,
     .doc = "Removes a channel with its conversation. Refused while the channel is answering."});
// The conversation of a channel, oldest message first.
constinit const ipc::CommandEntry kChannelsConversationCommand = ipc::command<&channels_conversation>(
    {.name = "channels_conversation",
     .args = {"id"},
     .run = RunMode::Blocking});

}  // namespace tarn::bots
