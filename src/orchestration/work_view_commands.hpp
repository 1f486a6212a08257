#pragma once
// The Team commands that show the work on the Team: the snapshot with each
// worker's state, a worktree's questions and a thread's workers. They read
// the terminals, so they sit above the Team's own commands.

#include "ipc/command_entry.hpp"

namespace tarn::orchestration {

extern const ipc::CommandEntry kTeamSnapshotCommand;
extern const ipc::CommandEntry kTeamQueriesCommand;
extern const ipc::CommandEntry kTeamWorkerProgressCommand;

}  // namespace tarn::orchestration
