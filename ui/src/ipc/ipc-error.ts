// The error record commands answer, as the backend writes it.

/// The 58 kinds, in the backend's order.
export const IPC_ERROR_KINDS = [
  "notAGitRepo", "bareRepo", "repoNotFound", "worktreeNotFound", "invalidName", "invalidCommit",
  "commitDraft", "ghNotInstalled", "ghNotLoggedIn", "ghNoRemote", "pullRequest", "invalidLink",
  "pushUnavailable", "changeRefused", "invalidRepoName", "invalidPullRequest", "pullRequestExists",
  "noDifference", "remoteNameTaken", "remoteAlreadyExists", "gitHub", "alreadyExists",
  "worktreeHasChanges", "cannotRemoveMainWorktree", "folderNotFound", "folderCycle", "folderDepth",
  "linkedFolder", "git", "storage", "invalidConfig", "invalidPath", "pathNotFound", "notADirectory",
  "notAFile", "fileTooLarge", "binaryFile", "fileChanged", "fileSystem", "brokenConfigFile",
  "terminalNotFound", "terminalNotRunning", "terminal", "orchestration", "agentHooks",
  "browserEngineMissing", "browserEngineOutdated", "browser", "update", "invalidBot", "botBusy",
  "turnInterrupted", "turnNotInterrupted", "turnNotQueued", "teamNotFound", "teamInvalid",
  "teamRefused", "internal",
] as const;

export type IpcErrorKind = (typeof IPC_ERROR_KINDS)[number];

/// Error as the frontend sees it: a stable `kind` to branch on and a message to show.
export interface IpcError {
  kind: IpcErrorKind;
  message: string;
}

/// True for a value shaped like an IpcError record.
export function isIpcError(value: unknown): value is IpcError {
  if (!value || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return typeof record.kind === "string" && typeof record.message === "string";
}
