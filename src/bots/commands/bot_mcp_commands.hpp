#pragma once
// The commands of a bot's details tab that manage its own MCP servers: list
// them without secrets, review a pasted configuration, save what was
// reviewed, test one saved server, and remove one. Only the main window may
// call them; none emits an event.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsMcpServersCommand;
extern const ipc::CommandEntry kBotsMcpReviewCommand;
extern const ipc::CommandEntry kBotsMcpAddReviewedCommand;
extern const ipc::CommandEntry kBotsMcpProbeCommand;
extern const ipc::CommandEntry kBotsMcpRemoveCommand;

}  // namespace tarn::bots
