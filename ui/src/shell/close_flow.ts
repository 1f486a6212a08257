// Closing the main window: ask only when the terminal daemon holds sessions.

export interface CloseDeps {
  /// The number of sessions the terminal daemon holds; rejects when unknown.
  daemonSessions(): Promise<number>;
  prepareQuit(keepSessions: boolean): Promise<void>;
  destroyWindow(): Promise<void>;
}

/// The editor's part in a close: its unsaved file, saving it, dropping the edits.
export interface UnsavedEdits {
  /// The path of the file whose edits are not saved, or null.
  unsavedFile(): string | null;
  /// Rejects when the text was not saved.
  save(): Promise<void>;
  discard(): void;
}

export const QUIT_TITLE = "Close Tarn?";
export const UNSAVED_TITLE = "Save your changes?";
export const UNSAVED_BUTTONS = { discard: "Discard", save: "Save" } as const;

/// The unsaved-edits question's sentence, as the editor words it.
export function unsavedText(path: string): string {
  return `The changes to ${path} are not saved.`;
}
export const QUIT_BUTTONS = { cancel: "Cancel", end: "End them", keep: "Keep them running" } as const;

/// The quit dialog's sentence for `n` running sessions.
export function quitDialogText(n: number): string {
  return n === 1
    ? "One terminal is still running in the background."
    : `${n} terminals are still running in the background.`;
}

/// A close request: gives the session count to show in the dialog, or null
/// once the window is being destroyed (no sessions, or the count failed).
export async function onCloseRequested(deps: CloseDeps): Promise<number | null> {
  let sessions = 0;
  try {
    sessions = await deps.daemonSessions();
  } catch {
    sessions = 0;
  }
  if (sessions !== 0) return sessions;
  await deps.destroyWindow().catch(() => undefined);
  return null;
}

/// "End them" (false) or "Keep them running" (true): true when the window is
/// being destroyed; false when prepare_quit failed and the dialog stays.
export async function confirmQuit(deps: CloseDeps, keepSessions: boolean): Promise<boolean> {
  try {
    await deps.prepareQuit(keepSessions);
  } catch {
    return false;
  }
  await deps.destroyWindow().catch(() => undefined);
  return true;
}
