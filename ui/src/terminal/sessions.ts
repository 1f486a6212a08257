// The terminal sessions the window knows, kept current by the five terminal
// events; the sidebar's summary follows from it.
import type { AgentStatusChanged, HarnessId, TerminalClosed, TerminalCreated, TerminalExit, TerminalInfo, TerminalTitleChanged } from "../ipc/generated";
import { createStore } from "../lib/store";
import { terminalStore, type TerminalSummary } from "../main_window/terminals";

export const sessionStore = createStore<TerminalInfo[]>([]);

export type TerminalEvent =
  | { name: "terminal-created"; payload: TerminalCreated }
  | { name: "terminal-exit"; payload: TerminalExit }
  | { name: "terminal-closed"; payload: TerminalClosed }
  | { name: "agent-status-changed"; payload: AgentStatusChanged }
  | { name: "terminal-title-changed"; payload: TerminalTitleChanged };

export const TERMINAL_EVENTS = [
  "terminal-created", "terminal-exit", "terminal-closed", "agent-status-changed", "terminal-title-changed",
] as const;

/// The list after one event; an id the list already has is not added twice.
export function applyTerminalEvent(list: TerminalInfo[], event: TerminalEvent): TerminalInfo[] {
  const update = (id: string, change: (s: TerminalInfo) => TerminalInfo) =>
    list.map((s) => (s.id === id ? change(s) : s));
  switch (event.name) {
    case "terminal-created": {
      const session = event.payload.session;
      return list.some((s) => s.id === session.id) ? update(session.id, () => session) : [...list, session];
    }
    case "terminal-exit": {
      const { id, exitCode, reconnectable = false } = event.payload;
      return update(id, (s) => ({ ...s, running: false, hibernated: false, exitCode, agentStatus: null, restorable: reconnectable }));
    }
    case "terminal-closed":
      return list.filter((s) => s.id !== event.payload.id);
    case "agent-status-changed":
      return update(event.payload.id, (s) => ({ ...s, harness: event.payload.harness, agentStatus: event.payload.status }));
    case "terminal-title-changed":
      return update(event.payload.id, (s) => ({ ...s, title: event.payload.title }));
  }
}

/// Ids of the sessions in `before` that `after` no longer has.
export function leftSince(before: TerminalInfo[], after: TerminalInfo[]): string[] {
  const kept = new Set(after.map((s) => s.id));
  return before.filter((s) => !kept.has(s.id)).map((s) => s.id);
}

export function summaries(list: TerminalInfo[]): TerminalSummary[] {
  return list.map((s) => ({
    id: s.id, worktreePath: s.worktreePath, running: s.running, harness: s.harness, needsYou: s.agentStatus === "needsYou",
  }));
}

/// Replaces the list and the sidebar's summary together.
export function setSessions(next: TerminalInfo[] | ((prev: TerminalInfo[]) => TerminalInfo[])): void {
  sessionStore.set(next);
  terminalStore.set(summaries(sessionStore.get()));
}

const AGENT_PROGRAMS: readonly HarnessId[] = ["claude", "codex", "opencode", "omp"];

/// Whether `command`'s first word runs an agent program: its file name, less
/// one extension, is an agent's, in any case ("claude", "/opt/bin/Codex").
export function startsAgent(command: string | null): boolean {
  const word = command?.trim().split(/\s+/)[0] ?? "";
  const name = word.replace(/[\\/]$/, "").split(/[\\/]/).pop() ?? "";
  const dot = name.lastIndexOf(".");
  const bare = (dot > 0 ? name.slice(0, dot) : name).toLowerCase();
  return (AGENT_PROGRAMS as readonly string[]).includes(bare);
}

/// The terminal was started with an agent that has gone back to its shell,
/// which still runs.
export function agentLeft(s: TerminalInfo): boolean {
  return s.running && s.harness === null && startsAgent(s.command);
}

/// The tab label: the agent's title, else the command, else the shell; the
/// shell once the agent it was started with has left.
export function tabLabel(s: TerminalInfo): string {
  if (agentLeft(s)) return s.shell;
  return s.title ?? s.command ?? s.shell;
}
