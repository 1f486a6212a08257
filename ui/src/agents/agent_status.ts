// What the sidebar and the terminal tabs show of the agents in terminals:
// the badge of a session or a worktree, and the running and needs-you counts.
import type { AgentStatus, TerminalInfo } from "../terminal/terminal_api";

export type BadgeStatus = "working" | "needsYou" | "done";

const LABELS: Record<BadgeStatus, string> = { working: "Working", needsYou: "Needs you", done: "Done" };

/// The badge of one session: only a running agent that is working, waiting
/// for the user, or finished unseen has one.
export function sessionBadge(s: TerminalInfo): BadgeStatus | null {
  if (!s.running || s.harness === null) return null;
  return s.agentStatus === "working" || s.agentStatus === "needsYou" || s.agentStatus === "done" ? s.agentStatus : null;
}

export function badgeLabel(status: BadgeStatus): string {
  return LABELS[status];
}

const RANK: Record<BadgeStatus, number> = { needsYou: 3, working: 2, done: 1 };

/// The badge of a worktree: its most urgent session's (needs you, then working, then done).
export function worktreeBadge(sessions: TerminalInfo[], path: string): BadgeStatus | null {
  let best: BadgeStatus | null = null;
  for (const s of sessions) {
    if (s.worktreePath !== path) continue;
    const badge = sessionBadge(s);
    if (badge && (!best || RANK[badge] > RANK[best])) best = badge;
  }
  return best;
}

/// Agents running and agents that need the user in the worktrees `paths`; a
/// session counts when it runs an agent.
export function agentCounts(sessions: TerminalInfo[], paths: Iterable<string>): { running: number; needsYou: number } {
  const set = new Set(paths);
  let running = 0;
  let needsYou = 0;
  for (const s of sessions) {
    if (!set.has(s.worktreePath) || !s.running || s.harness === null) continue;
    running += 1;
    if (s.agentStatus === "needsYou") needsYou += 1;
  }
  return { running, needsYou };
}

/// The status a notification is sent for, when the settings allow it: a
/// change into needs-you or done.
export function notificationFor(
  status: AgentStatus | null,
  allow: { onDone: boolean; onNeedsYou: boolean },
): { title: string } | null {
  if (status === "needsYou" && allow.onNeedsYou) return { title: "An agent needs you" };
  if (status === "done" && allow.onDone) return { title: "An agent finished" };
  return null;
}
