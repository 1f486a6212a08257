// What the Settings > Agents setup view shows for each agent: its name, its
// badge, the line under it, and what its switch may do.
import type { AgentEntry, HarnessId, LaunchArguments, LaunchMode } from "../ipc/generated";

export const AGENT_NAMES: Record<HarnessId, string> = {
  claude: "Claude Code",
  codex: "Codex",
  opencode: "OpenCode",
  omp: "OMP",
};

/// Said once before the first write: what turning an agent on grants.
export const GRANT_NOTICE =
  "Turning an agent on lets it run Tarn's CLI without asking and, for Codex, marks Tarn's own hooks as trusted.";

export const NOT_FOUND_HINT = "Install the CLI outside Tarn, then select Check again.";

/// Entries for "On this computer" and "Other supported agents".
export function splitEntries(entries: AgentEntry[]): { here: AgentEntry[]; other: AgentEntry[] } {
  const here = entries.filter((e) => e.found || e.hooks.state !== "notInstalled");
  return { here, other: entries.filter((e) => !here.includes(e)) };
}

export function badge(e: AgentEntry): string {
  if (e.hooks.state === "error") return "Settings cannot be read";
  if (!e.found) return "Not found on this computer";
  if (e.hooks.state === "installed") return "Active";
  if (e.hooks.state === "partial") return "Partial setup";
  return "Detected";
}

export function hint(e: AgentEntry): string {
  if (e.hooks.detail) return e.hooks.detail;
  if (e.hooks.state === "error") return "Check the agent’s settings, then select Check again.";
  if (!e.found) return NOT_FOUND_HINT;
  if (e.hooks.state === "partial") return "Some Tarn integration entries need repair.";
  if (e.hooks.state === "installed") return "Session tracking is ready.";
  return "Enable Tarn integration for session tracking and the new terminal menu.";
}

/// A found agent with a partial setup gets "Review setup" instead of a switch.
export function needsReview(e: AgentEntry): boolean {
  return e.found && e.hooks.state === "partial";
}

export function switchDisabled(e: AgentEntry, busy: boolean): boolean {
  return busy || e.hooks.state === "error" || (!e.found && e.hooks.state !== "installed");
}

/// The agents the settings overview lists under "Needs attention".
export function needsAttention(entries: AgentEntry[]): { harness: HarnessId; label: string; text: string }[] {
  return entries
    .filter((e) => e.hooks.state === "partial" || e.hooks.state === "error")
    .map((e) => ({
      harness: e.harness,
      label: AGENT_NAMES[e.harness],
      text: e.hooks.state === "partial" ? "Partial setup" : "Settings cannot be read",
    }));
}

/// The hint under an agent's launch-argument switch.
export function launchArgumentsHint(mode: LaunchMode, yoloFlag: string | null): string {
  const base = "Typed after the agent's command each time a new terminal starts it.";
  if (mode !== "yolo") return base;
  return yoloFlag ? `${base} YOLO mode adds ${yoloFlag} before them.` : `${base} This agent has no known YOLO flag, so it starts in manual mode.`;
}

/// The launch-argument map with the agent's entry on (an empty text) or removed.
export function withLaunchArguments(map: LaunchArguments, harness: HarnessId, on: boolean): LaunchArguments {
  const next = { ...map };
  if (on) next[harness] = next[harness] ?? "";
  else delete next[harness];
  return next;
}
