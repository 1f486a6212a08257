#pragma once
// The commands that drive a thread's turns: send and wait for the answer,
// queue, run, cancel, retry, stop, and list what is not finished. A send
// streams the answer as "bot-reply-delta" while its job waits for it.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsChatCommand;
extern const ipc::CommandEntry kBotsQueueSendCommand;
extern const ipc::CommandEntry kBotsQueueRunCommand;
extern const ipc::CommandEntry kBotsQueueCancelCommand;
extern const ipc::CommandEntry kBotsQueueClearCommand;
extern const ipc::CommandEntry kBotsRetryCommand;
extern const ipc::CommandEntry kBotsStopCommand;
extern const ipc::CommandEntry kBotsStopTurnCommand;
extern const ipc::CommandEntry kBotsStopAndSendCommand;
extern const ipc::CommandEntry kBotsTurnsCommand;
extern const ipc::CommandEntry kBotsSendImageCommand;

}  // namespace tarn::bots
