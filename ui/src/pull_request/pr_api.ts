// The pull-request commands, unwrapped: a refusal arrives as a thrown error
// with the backend's kind and text.
import { commands } from "../ipc/generated";
import { unwrapped } from "../ipc/ipc-result";

export type {
  CheckLog, CreatePullRequestRequest, CreateRemoteRequest, Discussion, DiscussionComment, DraftedPullRequest,
  GitHubAccount, MergeMethod, PullRequest, PullRequestAction, PullRequestCheck, PullRequestFile, PullRequestForm,
  RemoveWorktreeResult, ReviewThread,
} from "../ipc/generated";

export const prCommands = unwrapped(commands, [
  "getPullRequest", "cleanUpMergedWorktree", "getCheckLog", "getPullRequestFiles", "getPullRequestDiscussion",
  "commentOnPullRequest", "replyToReviewThread", "resolveReviewThread", "getMergeMethods", "runPullRequestAction",
  "getGithubAccount", "createGithubRemote", "getPullRequestForm", "draftPullRequestText", "createPullRequest",
  "openLink", "refreshChanges", "closeTerminal",
] as const);

export type PrCommands = typeof prCommands;
