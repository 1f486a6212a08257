// What the explorer and the editor share: whether the files panel shows, and
// the file open in the editor.
import { createStore, safeStorage } from "../lib/store";

const SHOWN_KEY = "tarn.filesPanelShown";

export interface OpenFile {
  worktreePath: string;
  path: string;
}

// Hidden until asked for, so the terminals keep their width on a small window.
export const filesPanel = createStore<boolean>(safeStorage.get(SHOWN_KEY) === "true");
filesPanel.subscribe(() => safeStorage.set(SHOWN_KEY, String(filesPanel.get())));

export const openFile = createStore<OpenFile | null>(null);

/// Counts the files opened in the editor; a rename keeps the count, so the
/// editor and its unsaved text stay while the path under it changes.
export const openedCount = createStore(0);
let following = false;
openFile.subscribe(() => {
  if (!following) openedCount.set((n) => n + 1);
});

/// Follows a rename of the open file.
export function followRename(worktreePath: string, from: string, to: string): void {
  const current = openFile.get();
  if (current?.worktreePath !== worktreePath || current.path !== from) return;
  following = true;
  try {
    openFile.set({ worktreePath, path: to });
  } finally {
    following = false;
  }
}

/// Set by the editor while its text differs from the disk's.
export const editorEdited = createStore<boolean>(false);

// Registered by the editor while it holds text: saves it, rejecting when it
// could not (a change on disk since the read leaves the editor offering
// reload or overwrite).
let saver: (() => Promise<void>) | null = null;

export function setEditorSaver(next: (() => Promise<void>) | null): void {
  saver = next;
}

/// The open file whose edits are not saved, or null.
export function unsavedFile(): OpenFile | null {
  return editorEdited.get() ? openFile.get() : null;
}

/// Saves the editor's text as its Save button does; rejects when it was not saved.
export async function saveEditor(): Promise<void> {
  if (!saver) throw new Error("the editor is not ready to save");
  await saver();
}

/// The editor's part in closing the window.
export const editorCloseEdits = {
  unsavedFile: () => unsavedFile()?.path ?? null,
  save: saveEditor,
  discard: () => editorEdited.set(false),
};

/// A file (or none) waiting to replace the open one until the user says to
/// discard the editor's unsaved text.
export const pendingOpen = createStore<{ next: OpenFile | null } | null>(null);

/// Opens `next` (null closes the editor), asking first when edits would be lost.
export function requestOpen(next: OpenFile | null): void {
  const current = openFile.get();
  const same = current && next && current.worktreePath === next.worktreePath && current.path === next.path;
  if (same) return;
  if (editorEdited.get()) pendingOpen.set({ next });
  else openFile.set(next);
}

/// Closes the editor when its file is in a worktree that was removed: there is
/// no folder left to save its text into.
export function closeFilesOf(worktreePath: string): void {
  if (openFile.get()?.worktreePath !== worktreePath) return;
  pendingOpen.set(null);
  editorEdited.set(false);
  openFile.set(null);
}

// Worktrees whose folder is being removed: listing one fails without a word.
const removing = new Set<string>();

/// Whether `worktreePath` is being removed right now.
export function isBeingRemoved(worktreePath: string): boolean {
  return removing.has(worktreePath);
}

/// Runs `remove`, the removal of `worktreePath`, with that worktree marked as
/// being removed; answers what `remove` answers.
export async function removingWorktree<T>(worktreePath: string, remove: () => Promise<T>): Promise<T> {
  removing.add(worktreePath);
  try {
    return await remove();
  } finally {
    removing.delete(worktreePath);
  }
}
