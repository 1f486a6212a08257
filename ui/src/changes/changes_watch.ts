// The changed files of the worktrees the window has shown. Watch calls run one
// after another, and one overtaken by a newer call before it started is
// skipped. Each worktree keeps the files of the payload with the highest
// version, so a panel mounted again finds its list. The backend answers null
// for a watch it already holds: when this page has no list for that worktree
// (the page was reloaded), a refresh asks for a new version instead.
import type { ChangedFile, WorktreeChangesChanged } from "../ipc/generated";
import { createStore, type Store } from "../lib/store";
import { sameFiles } from "./sync_action";

export interface WatchBackend {
  watch(worktreePath: string | null): Promise<WorktreeChangesChanged | null>;
  refresh(worktreePath: string): Promise<unknown>;
}

export interface ChangesWatch {
  /// The newest changed files of each worktree, by path; a list that a newer
  /// version repeats keeps its array, so the screen does not draw it again.
  readonly files: Store<Record<string, ChangedFile[]>>;
  /// Takes a payload unless its worktree already had one as new; true when taken.
  apply(payload: WorktreeChangesChanged): boolean;
  /// Watches `worktreePath` (null stops); rejects with the backend's error.
  show(worktreePath: string | null): Promise<void>;
}

export function createChangesWatch(backend: WatchBackend): ChangesWatch {
  const files = createStore<Record<string, ChangedFile[]>>({});
  const versions = new Map<string, number>();
  let wanted: string | null = null;
  let queue: Promise<void> = Promise.resolve();

  const apply = ({ worktreePath, version, files: next }: WorktreeChangesChanged) => {
    const seen = versions.get(worktreePath);
    if (seen !== undefined && version <= seen) return false;
    versions.set(worktreePath, version);
    const held = files.get()[worktreePath];
    if (!held || !sameFiles(held, next)) files.set((all) => ({ ...all, [worktreePath]: next }));
    return true;
  };

  const run = async (worktreePath: string | null) => {
    if (wanted !== worktreePath) return;
    const first = await backend.watch(worktreePath);
    if (first) apply(first);
    else if (worktreePath !== null && !versions.has(worktreePath)) await backend.refresh(worktreePath);
  };

  const show = (worktreePath: string | null) => {
    wanted = worktreePath;
    const turn = queue.then(() => run(worktreePath));
    queue = turn.catch(() => undefined);
    return turn;
  };

  return { files, apply, show };
}
