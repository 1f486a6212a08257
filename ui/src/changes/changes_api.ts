// The git commands of one worktree's Changes panel, unwrapped: a refusal
// arrives as a thrown error with the backend's text.
import { commands, type DiffSource, type PullKind } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type {
  BranchSync,
  ChangedFile,
  ChangeKind,
  CommitEntry,
  CommitFile,
  DiffPiece,
  DiffSource,
  DrawnDiff,
  FileDiff,
  LastCommitMessage,
  LineCounts,
  PullKind,
  WorktreeChangesChanged,
} from "../ipc/generated";

export const changesCommands = {
  watch: (worktreePath: string | null) => commands.watchWorktree(worktreePath).then(unwrapIpc),
  refresh: (worktreePath: string) => commands.refreshChanges(worktreePath).then(unwrapIpc),
  branchSync: (worktreePath: string) => commands.getBranchSync(worktreePath).then(unwrapIpc),
  fetch: (worktreePath: string) => commands.fetchRemote(worktreePath).then(unwrapIpc),
  pull: (worktreePath: string, kind: PullKind) => commands.pullBranch(worktreePath, kind).then(unwrapIpc),
  push: (worktreePath: string) => commands.pushBranch(worktreePath).then(unwrapIpc),
  /// Leased on the upstream commit the panel showed: git refuses once the remote moved on.
  forcePush: (worktreePath: string, upstreamCommit: string) =>
    commands.forcePushBranch(worktreePath, upstreamCommit).then(unwrapIpc),
  stage: (worktreePath: string, relativePath: string) => commands.stageChange(worktreePath, relativePath).then(unwrapIpc),
  stageAll: (worktreePath: string, relativePaths: string[]) =>
    commands.stageChanges(worktreePath, relativePaths).then(unwrapIpc),
  unstage: (worktreePath: string, relativePath: string, originalPath: string | null) =>
    commands.unstageChange(worktreePath, relativePath, originalPath).then(unwrapIpc),
  discard: (worktreePath: string, relativePaths: string[]) =>
    commands.discardChanges(worktreePath, relativePaths).then(unwrapIpc),
  lastMessage: (worktreePath: string) => commands.getLastCommitMessage(worktreePath).then(unwrapIpc),
  draftMessage: (worktreePath: string) => commands.draftCommitMessage(worktreePath).then(unwrapIpc),
  commit: (worktreePath: string, summary: string, description: string, amend: boolean, allowPushed: boolean) =>
    commands.commitChanges(worktreePath, summary, description, amend, allowPushed).then(unwrapIpc),
  commits: (worktreePath: string, limit: number) => commands.listCommits(worktreePath, limit).then(unwrapIpc),
  commitFiles: (worktreePath: string, hash: string) => commands.listCommitFiles(worktreePath, hash).then(unwrapIpc),
  diff: (worktreePath: string, relativePath: string, originalPath: string | null, source: DiffSource) =>
    commands.readFileDiff(worktreePath, relativePath, originalPath, source).then(unwrapIpc),
  /// What the diff view draws: the changed runs and the folded stretches between.
  drawnDiff: (worktreePath: string, relativePath: string, originalPath: string | null, source: DiffSource) =>
    commands.readDrawnDiff(worktreePath, relativePath, originalPath, source).then(unwrapIpc),
};
