#pragma once
// The read-only commands of a conversation view: a whole bot thread, one page
// of a thread or channel with the requests still waiting, and the activity
// panel's snapshot. None changes what a conversation holds.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsConversationCommand;
extern const ipc::CommandEntry kBotsConversationPageCommand;
extern const ipc::CommandEntry kBotsActivityCommand;

}  // namespace tarn::bots
