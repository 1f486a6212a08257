// Typed calls of the terminal commands and the records they answer.
import { call } from "../lib/commands";
import type { HarnessId } from "../lib/records";

export type AgentStatus = "working" | "needsYou" | "done" | "idle" | "unknown";

export interface TerminalInfo {
  id: string;
  worktreePath: string;
  command: string | null;
  shell: string;
  running: boolean;
  hibernated: boolean;
  exitCode: number | null;
  startedAt: number;
  harness: HarnessId | null;
  agentStatus: AgentStatus | null;
  restorable: boolean;
  title: string | null;
}

export interface TerminalSnapshot {
  data: string;
  lastSeq: number;
  running: boolean;
  exitCode: number | null;
  cols: number;
  rows: number;
}

export const terminalCommands = {
  create: (worktreePath: string, command: string | null, cols: number, rows: number) =>
    call<TerminalInfo>("create_terminal", { worktreePath, command, cols, rows, memberId: null }),
  list: () => call<TerminalInfo[]>("list_terminals"),
  attach: (id: string, onOutput: string) => call<TerminalSnapshot>("terminal_attach", { id, onOutput }),
  write: (id: string, data: string) => call<null>("write_terminal", { id, data }),
  resize: (id: string, cols: number, rows: number) => call<null>("resize_terminal", { id, cols, rows }),
  close: (id: string) => call<null>("close_terminal", { id }),
  restore: (id: string) => call<TerminalInfo>("restore_terminal", { id }),
  markSeen: (id: string) => call<null>("mark_agent_seen", { id }),
};
