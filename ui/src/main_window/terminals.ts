// Terminal sessions as the frame and the sidebar see them. The terminal view
// fills this store and registers its actions; until it mounts, the frame's
// terminal shortcuts find nothing to act on.
import type { TerminalInfo } from "../ipc/generated";
import { createStore } from "../lib/store";

/// The parts of a terminal session the sidebar counts; the terminal view owns the rest.
export type TerminalSummary = Pick<TerminalInfo, "id" | "worktreePath" | "running" | "harness"> & { needsYou: boolean };

export const terminalStore = createStore<TerminalSummary[]>([]);

export interface TerminalActions {
  /// Opens a new terminal in the selected worktree.
  newTerminal(): void;
  /// Closes the selected agent terminal; false when none is selected.
  closeSelectedAgentTerminal(): boolean;
  /// Moves the focus between the terminal and the rest; false when it did not.
  toggleFocus(): boolean;
  toggleFilesPanel(): void;
  /// Selects a session of the shown worktree.
  showSession(id: string): void;
  /// Brings the worktree's terminals back in front of the view that covers them.
  showTerminals(): void;
}

export const terminalActions: { current: Partial<TerminalActions> } = { current: {} };

export function runningIn(sessions: TerminalSummary[], path: string): number {
  return sessions.filter((s) => s.worktreePath === path && s.running).length;
}

export function terminalIdsIn(sessions: TerminalSummary[], paths: string[]): string[] {
  const set = new Set(paths);
  return sessions.filter((s) => set.has(s.worktreePath)).map((s) => s.id);
}
