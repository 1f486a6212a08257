// What the panel's primary button does, from where the branch stands, and
// why Commit cannot run yet.
import type { BranchSync, ChangedFile } from "./changes_api";

export type SyncAction = "commit" | "publish" | "forcePush" | "sync" | "pull" | "push";

export function syncAction(sync: BranchSync | null, stagedCount: number, amending: boolean): SyncAction {
  if (stagedCount > 0 || amending || !sync || sync.branch === null || sync.remote === null) return "commit";
  if (sync.upstream === null) return "publish";
  if (sync.rewritten) return "forcePush";
  if (sync.ahead > 0 && sync.behind > 0) return "sync";
  if (sync.behind > 0) return "pull";
  if (sync.ahead > 0) return "push";
  return "commit";
}

export const SYNC_LABELS: Record<SyncAction, string> = {
  commit: "Commit", publish: "Publish branch", forcePush: "Force push", sync: "Sync", pull: "Pull", push: "Push",
};

export const NOTHING_TO_COMMIT = "Nothing to commit";

/// Why Commit cannot run yet, said before it is pressed; null when it can.
/// An amend may only reword the last commit, so it needs nothing staged.
export function commitBlocked(clean: boolean, stagedCount: number, amending: boolean, summary: string): string | null {
  if (!amending && clean) return NOTHING_TO_COMMIT;
  if (!amending && stagedCount === 0) return "Stage a change to commit it.";
  if (summary.trim() === "") return "Write a summary to commit.";
  return null;
}

export interface FileGroups { conflicts: ChangedFile[]; staged: ChangedFile[]; changes: ChangedFile[]; untracked: ChangedFile[] }

/// A file shows in each group it has a side in: staged and changed at once
/// is listed twice.
export function groupFiles(files: ChangedFile[]): FileGroups {
  const groups: FileGroups = { conflicts: [], staged: [], changes: [], untracked: [] };
  for (const f of files) {
    if (f.unstaged === "conflicted") groups.conflicts.push(f);
    else if (f.unstaged === "untracked") groups.untracked.push(f);
    else {
      if (f.staged) groups.staged.push(f);
      if (f.unstaged) groups.changes.push(f);
    }
  }
  return groups;
}

/// Whether two change lists hold the same files, kinds and counts in the same
/// order: a version that changed nothing leaves the panel as it is.
export function sameFiles(a: ChangedFile[], b: ChangedFile[]): boolean {
  if (a.length !== b.length) return false;
  const counts = (x: ChangedFile["stagedLines"], y: ChangedFile["stagedLines"]) =>
    x === y || (x !== null && y !== null && x.added === y.added && x.removed === y.removed);
  return a.every((f, i) => {
    const g = b[i];
    return f.path === g.path && f.originalPath === g.originalPath && f.staged === g.staged &&
      f.unstaged === g.unstaged && counts(f.stagedLines, g.stagedLines) && counts(f.unstagedLines, g.unstagedLines);
  });
}
