#pragma once
// The commands of a bot's sidebar: its threads, listed, started, named and
// removed, and the one-line preview of each bot. None emits an event: the
// sidebar shows the answer it gets.

#include "ipc/command_entry.hpp"

namespace tarn::bots {

extern const ipc::CommandEntry kBotsThreadsCommand;
extern const ipc::CommandEntry kBotsThreadCreateCommand;
extern const ipc::CommandEntry kBotsThreadRenameCommand;
extern const ipc::CommandEntry kBotsThreadDeleteCommand;
extern const ipc::CommandEntry kBotsMessagePreviewsCommand;

}  // namespace tarn::bots
