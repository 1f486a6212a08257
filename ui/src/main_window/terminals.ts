// Terminal sessions as the frame and the sidebar see them. The terminal view
// fills this store and registers its actions; until it mounts, the frame's
// terminal shortcuts find nothing to act on.
import type { TerminalSummary } from "../lib/records";
import { createStore } from "../lib/store";

export const terminalStore = createStore<TerminalSummary[]>([]);

export interface TerminalActions {
  /// Opens a new terminal in the selected worktree.
  newTerminal(): void;
  /// Closes the selected agent terminal; false when none is selected.
  closeSelectedAgentTerminal(): boolean;
  /// Moves the focus between the terminal and the rest; false when it did not.
  toggleFocus(): boolean;
  toggleFilesPanel(): void;
}

export const terminalActions: { current: Partial<TerminalActions> } = { current: {} };

export function runningIn(sessions: TerminalSummary[], path: string): number {
  return sessions.filter((s) => s.worktreePath === path && s.running).length;
}

export function terminalIdsIn(sessions: TerminalSummary[], paths: string[]): string[] {
  const set = new Set(paths);
  return sessions.filter((s) => set.has(s.worktreePath)).map((s) => s.id);
}
