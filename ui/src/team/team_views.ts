// Texts the Team view shows for questions, workers and a turn's changes, and
// what a member added in the view can start.
import { menuChoices } from "../agents/agent_catalog";
import type { AgentEntry, QueryDisplay, TeamMember, TerminalPreset, TurnFile } from "../ipc/generated";

const DISPLAY_TEXT: Record<QueryDisplay, string> = {
  waiting: "waiting",
  needsYou: "waiting for you",
  answered: "answered",
  endedWithoutAnswer: "ended without an answer",
};

/// What a question's state reads as on screen.
export function questionState(display: QueryDisplay): string {
  return DISPLAY_TEXT[display];
}

/// "2 running, 1 done" over the members whose worker started; empty when none did.
export function workerSummary(members: TeamMember[]): string {
  const counts = new Map<string, number>();
  for (const m of members) {
    if (m.workerState) counts.set(m.workerState, (counts.get(m.workerState) ?? 0) + 1);
  }
  return ["running", "stopped", "done", "failed"]
    .filter((s) => counts.has(s))
    .map((s) => `${counts.get(s)} ${s}`)
    .join(", ");
}

/// One changed file of a turn: "modified src/a.ts", a rename with where it came from.
export function turnFileLine(file: TurnFile): string {
  return file.originalPath ? `${file.kind} ${file.path} (was ${file.originalPath})` : `${file.kind} ${file.path}`;
}

/// The members `member` may wait for: the others of its worktree that have a task.
export function dependencyChoices(members: TeamMember[], member: TeamMember): TeamMember[] {
  return members.filter((m) => m.id !== member.id && m.worktree === member.worktree && m.parentId !== null);
}

/// What a new member can start: the shell and the agents that are on. The
/// `picked` one while it can still start, else the first agent, else the shell.
export function memberStarts(presets: TerminalPreset[], entries: AgentEntry[], picked: string | null):
  { choices: TerminalPreset[]; chosen: TerminalPreset | undefined } {
  const choices = menuChoices(presets, entries).filter((c) => c.enabled).map((c) => c.preset);
  const chosen = choices.find((p) => p.id === picked) ?? choices.find((p) => p.harness) ?? choices[0];
  return { choices, chosen };
}
