// The window's one workspace store and the Projects panel's open dialog.
import { type Folder, type Repo, type WorktreeInfo } from "../ipc/generated";
import { createStore } from "../lib/store";
import { terminalIdsIn, terminalStore } from "../main_window/terminals";
import { createWorkspaceStore } from "./workspace_store";

export const workspace = createWorkspaceStore(undefined, (paths) => terminalIdsIn(terminalStore.get(), paths));

export interface NewWorktreeDraft {
  repoId: string;
  name: string;
  baseRef: string | null;
  error?: string;
}

export type PanelDialog =
  | { kind: "addProject"; destination: string | null }
  | { kind: "newWorktree"; draft: NewWorktreeDraft }
  | { kind: "removeWorktree"; repo: Repo; worktree: WorktreeInfo }
  | { kind: "folder"; mode: "newWorkspace" | "newGroup" | "rename"; folder?: Folder; parentId: string | null }
  | { kind: "move"; target: { repo: Repo } | { folder: Folder } }
  | { kind: "deleteFolder"; folder: Folder }
  | { kind: "unlink"; folder: Folder }
  | { kind: "removeProject"; repo: Repo }
  | { kind: "icon"; repo: Repo };

export const panelDialog = createStore<PanelDialog | null>(null);

/// Starts creating a worktree in the selected worktree's project (else the first one).
export function startNewWorktree(): void {
  const s = workspace.store.get();
  const repo =
    s.repos.find((r) => (s.worktrees[r.id] ?? []).some((w) => w.path === s.selectedWorktreePath)) ??
    s.repos.find((r) => !r.missing);
  if (repo) panelDialog.set({ kind: "newWorktree", draft: { repoId: repo.id, name: "", baseRef: null } });
}
