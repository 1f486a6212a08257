#pragma once
// The commands with which the UI reads and changes one worktree's git state:
// history, branch sync, the index, commits and diff sides.

#include "ipc/command_entry.hpp"

namespace tarn::changes {

/// The changes commands of the command list, in catalogue order.
extern const ipc::CommandEntry kListCommitFilesCommand;
extern const ipc::CommandEntry kListCommitsCommand;
extern const ipc::CommandEntry kForcePushBranchCommand;
extern const ipc::CommandEntry kPullBranchCommand;
extern const ipc::CommandEntry kFetchRemoteCommand;
extern const ipc::CommandEntry kPushBranchCommand;
extern const ipc::CommandEntry kGetBranchSyncCommand;
extern const ipc::CommandEntry kGetLastCommitMessageCommand;
extern const ipc::CommandEntry kDraftCommitMessageCommand;
extern const ipc::CommandEntry kCommitChangesCommand;
extern const ipc::CommandEntry kUnstageChangeCommand;
extern const ipc::CommandEntry kDiscardChangesCommand;
extern const ipc::CommandEntry kStageChangesCommand;
extern const ipc::CommandEntry kStageChangeCommand;
extern const ipc::CommandEntry kReadFileDiffCommand;
extern const ipc::CommandEntry kReadDrawnDiffCommand;

}  // namespace tarn::changes
