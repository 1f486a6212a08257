#pragma once
// The commands of the channels in the sidebar: listing, making, changing the
// members of and removing channels, and reading a channel's whole
// conversation. Each works through the channel chat service, so a channel
// never goes while it answers.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kChannelsListCommand;
extern const ipc::CommandEntry kChannelsCreateCommand;
extern const ipc::CommandEntry kChannelsUpdateMembersCommand;
extern const ipc::CommandEntry kChannelsDeleteCommand;
extern const ipc::CommandEntry kChannelsConversationCommand;

}  // namespace tarn::bots
