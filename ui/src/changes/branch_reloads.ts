// Asks the Changes panel to read a worktree's branch state and history again,
// for views that changed them (a merge, a push before a pull request).
const listeners = new Set<(worktreePath: string) => void>();

export function onBranchReload(fn: (worktreePath: string) => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function requestBranchReload(worktreePath: string): void {
  for (const fn of [...listeners]) fn(worktreePath);
}
