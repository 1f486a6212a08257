// What the footer says about a plan window: its tone, share, bar, reset,
// pace and labels, from the record, the usage settings and the clock.
import type { HarnessId, PlanUsage, PlanWindow, TerminalPreset, UsageConfig } from "../ipc/generated";

export type Tone = "calm" | "close" | "full";

export function tone(p: number, usage: Pick<UsageConfig, "warnAt" | "criticalAt">): Tone {
  if (p >= usage.criticalAt) return "full";
  if (p >= usage.warnAt) return "close";
  return "calm";
}

export const TONE_WORDS: Record<Tone, string | null> = { calm: null, close: "Getting close", full: "Almost used up" };

export function shareText(p: number, display: UsageConfig["display"]): string {
  return display === "used" ? `${p}% used` : `${Math.max(0, 100 - p)}% left`;
}

/// The bar's fill, 0 to 1.
export function barFill(p: number, display: UsageConfig["display"]): number {
  const used = Math.min(1, Math.max(0, p / 100));
  return display === "used" ? used : 1 - used;
}

/// Where a mark at `percent` of the used share sits on the bar, in percent.
export function markAt(percent: number, display: UsageConfig["display"]): number {
  return display === "used" ? percent : 100 - percent;
}

export function duration(s: number): string {
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 48) return `${h}h ${m % 60}m`;
  const d = Math.floor(h / 24);
  return h % 24 === 0 ? `${d}d` : `${d}d ${h % 24}h`;
}

/// Seconds until the window resets, or none without a reset time.
export function untilReset(w: PlanWindow, now: number): number | null {
  return w.resetsAt === null ? null : Math.max(0, w.resetsAt - now);
}

export function resetText(w: PlanWindow, now: number): string {
  const left = untilReset(w, now);
  if (left === null) return "Reset time unknown";
  return left < 60 ? "Resets now" : `Resets in ${duration(left)}`;
}

export function ageText(observedAt: number, now: number): string {
  const a = Math.max(0, now - observedAt);
  if (a < 60) return "just now";
  if (a < 3600) return `${Math.floor(a / 60)} min ago`;
  return `${Math.floor(a / 3600)} h ago`;
}

/// The pace line, or none when the window is too young, unknown or at an end.
export function paceLine(w: PlanWindow, now: number): string | null {
  const p = w.usedPercent;
  if (w.minutes === null || w.resetsAt === null || w.resetsAt <= now || p <= 0 || p >= 100) return null;
  const elapsed = w.minutes * 60 - (w.resetsAt - now);
  if (elapsed < 600) return null;
  const r = ((100 - p) * elapsed) / p;
  return now + r >= w.resetsAt ? "At this pace: lasts until the reset" : `At this pace: full in ${duration(r)}`;
}

function days(minutes: number): number {
  return Math.round(minutes / 1440);
}

export function windowLabel(w: PlanWindow): string {
  switch (w.kind) {
    case "session": return "5-hour window";
    case "weekly": return "Weekly window";
    case "monthly": return "Monthly window";
    default: return w.minutes === null ? "Other window" : `${days(w.minutes)}-day window`;
  }
}

export function shortLabel(w: PlanWindow): string {
  switch (w.kind) {
    case "session": return "5h";
    case "weekly": return "wk";
    case "monthly": return "mo";
    default: return w.minutes === null ? "?" : `${days(w.minutes)}d`;
  }
}

/// The window with the highest share used, the first of equal ones.
export function busiestWindow(windows: PlanWindow[]): PlanWindow | null {
  let best: PlanWindow | null = null;
  for (const w of windows) if (!best || w.usedPercent > best.usedPercent) best = w;
  return best;
}

export function displayName(harness: HarnessId, presets: TerminalPreset[]): string {
  return presets.find((p) => p.harness === harness)?.label ?? harness;
}

export function signInText(name: string): string {
  return `Sign in to ${name} to see its plan limits.`;
}

export function spokenLabel(usage: PlanUsage, name: string, display: UsageConfig["display"], now: number): string {
  if (usage.state === "signInNeeded") return signInText(name);
  if (usage.state === "unavailable") return `${name}: plan limits unavailable`;
  const w = busiestWindow(usage.windows);
  if (!w) return name;
  return `${name}: ${shareText(w.usedPercent, display)}, ${windowLabel(w)}. ${resetText(w, now)}.`;
}

export const SIGN_IN_HINT: Partial<Record<HarnessId, string>> = {
  claude: "Run claude in a terminal, then /login.",
  codex: "Run codex login in a terminal.",
};

export const SOURCE_LINE: Partial<Record<HarnessId, string>> = {
  claude: "Read from Claude Code. No tokens spent.",
  codex: "Read from the Codex CLI. No tokens spent.",
};

/// The plan's name with its first letter in upper case; none when empty.
export function planName(plan: string | null): string | null {
  if (!plan) return null;
  return plan.charAt(0).toUpperCase() + plan.slice(1);
}
