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

/// Set by the editor while its text differs from the disk's.
export const editorEdited = createStore<boolean>(false);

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
