#pragma once
// The person's side of a bot's access requests: the projects granted, the
// answer to a card, and taking a project back.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsGrantsCommand;
extern const ipc::CommandEntry kBotsApproveAccessCommand;
extern const ipc::CommandEntry kBotsDenyAccessCommand;
extern const ipc::CommandEntry kBotsRevokeAccessCommand;

}  // namespace tarn::bots
