#pragma once
// The commands through which the pull-request panel reads and acts on the
// worktree branch's pull request, its checks, files and discussion, opens a
// new one, creates a GitHub remote and cleans up after a merge.

#include "ipc/command_entry.hpp"

namespace tarn::pull_request {

/// The pull-request commands of the command list, in catalogue order.
extern const ipc::CommandEntry kGetPullRequestCommand;
extern const ipc::CommandEntry kCleanUpMergedWorktreeCommand;
extern const ipc::CommandEntry kGetCheckLogCommand;
extern const ipc::CommandEntry kGetPullRequestFilesCommand;
extern const ipc::CommandEntry kGetPullRequestDiscussionCommand;
extern const ipc::CommandEntry kCommentOnPullRequestCommand;
extern const ipc::CommandEntry kReplyToReviewThreadCommand;
extern const ipc::CommandEntry kResolveReviewThreadCommand;
extern const ipc::CommandEntry kGetMergeMethodsCommand;
extern const ipc::CommandEntry kRunPullRequestActionCommand;
extern const ipc::CommandEntry kGetGithubAccountCommand;
extern const ipc::CommandEntry kCreateGithubRemoteCommand;
extern const ipc::CommandEntry kGetPullRequestFormCommand;
extern const ipc::CommandEntry kDraftPullRequestTextCommand;
extern const ipc::CommandEntry kCreatePullRequestCommand;

}  // namespace tarn::pull_request
