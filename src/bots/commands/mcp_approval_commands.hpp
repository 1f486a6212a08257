#pragma once
// The MCP approval commands of the bot's window: each server's rule and its
// change, and the calls held in one conversation with the person's answer.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsMcpRulesCommand;
extern const ipc::CommandEntry kBotsMcpSetRuleCommand;
extern const ipc::CommandEntry kBotsMcpPendingCommand;
extern const ipc::CommandEntry kBotsMcpAnswerCommand;

}  // namespace tarn::bots
