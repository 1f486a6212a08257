#pragma once
// The commands that run and stop a channel's answer. `channels_chat` keeps its
// job until the last member has answered; what happens meanwhile reaches the
// screen as events under the key "channel:<id>".

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kChannelsChatCommand;
extern const ipc::CommandEntry kChannelsRetryCommand;
extern const ipc::CommandEntry kChannelsStopCommand;

}  // namespace tarn::bots
