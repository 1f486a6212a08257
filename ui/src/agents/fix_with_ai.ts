// "Fix with AI": a failure (a refused commit, failing checks) is written as a
// prompt file where the worktree lives, and a new terminal starts an agent
// that is told to read it.
import { commands, type AgentEntry, type CommitMessageAgent, type HarnessId, type TerminalPreset } from "../ipc/generated";
import { errorText, unwrapIpc } from "../ipc/ipc-result";
import { toastError, toastInfo } from "../toasts/toasts";
import { agentsOn } from "./agent_catalog";

export const FIX_HINT = "Starts an agent in this worktree with the error and what to do.";
export const NO_FIX_AGENT = "Turn on Claude Code, Codex or OpenCode in Agents settings to fix this with an agent.";

const FIX_ORDER: HarnessId[] = ["claude", "codex", "opencode"];

const RULES = [
  "Rules:",
  "- Work only in this worktree.",
  "- Do not bypass hooks (no --no-verify) and do not turn checks off.",
  "- Do not commit, push or open a pull request. Fix the files, then say what you changed.",
].join("\n");

/// The agent that fixes: Claude Code, Codex or OpenCode among those that are
/// on, the commit-message agent of the settings first when it is one of them.
export function chooseFixAgent(presets: TerminalPreset[], entries: AgentEntry[], preferred: CommitMessageAgent): TerminalPreset | null {
  const on = agentsOn(entries);
  const candidates = FIX_ORDER.filter((h) => on.has(h))
    .map((h) => presets.find((p) => p.harness === h))
    .filter((p): p is TerminalPreset => !!p);
  return candidates.find((p) => p.harness === preferred) ?? candidates[0] ?? null;
}

export interface FailedCommit {
  summary: string;
  description: string;
  staged: string[];
  error: string;
}

export function commitFixPrompt(c: FailedCommit): string {
  const message = [c.summary, c.description].filter((t) => t.trim() !== "").join("\n\n");
  return [
    "A git commit in this repository failed. Find out why and fix it.",
    RULES,
    `Commit message that was attempted:\n${message || "(none)"}`,
    `Staged files:\n${c.staged.length ? c.staged.map((p) => `- ${p}`).join("\n") : "(none)"}`,
    `What git printed:\n\`\`\`\n${c.error}\n\`\`\``,
  ].join("\n\n");
}

export interface FailingChecks {
  number: number;
  title: string;
  branch: string;
  checks: { name: string; link: string | null }[];
}

export function checksFixPrompt(p: FailingChecks): string {
  return [
    `Pull request #${p.number} "${p.title}" (branch ${p.branch}) has failing checks. Find out why they fail and fix the code.`,
    RULES,
    "The log of a failing GitHub Actions job can be read with `gh run view --job <job id> --log-failed`, where the job id is the number after /job/ in the link.",
    `Failing checks:\n${p.checks.map((c) => `- ${c.name}${c.link ? `: ${c.link}` : ""}`).join("\n")}`,
  ].join("\n\n");
}

/// One shell word: left bare when it is made only of safe characters.
export function quoteForShell(text: string, windows: boolean): string {
  if (windows) return /^[A-Za-z0-9_./:\\-]+$/.test(text) ? text : `"${text.replace(/"/g, '\\"')}"`;
  return /^[A-Za-z0-9_@%+=:,./-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

/// The command that starts the agent on the prompt file at `path`.
export function fixCommand(preset: TerminalPreset, launchLine: string, path: string, windows: boolean): string {
  const instruction = quoteForShell(`Read ${path} and follow the instructions in it.`, windows);
  return preset.harness === "opencode" ? `${launchLine} --prompt ${instruction}` : `${launchLine} ${instruction}`;
}

export interface FixDeps {
  presets: TerminalPreset[];
  entries: AgentEntry[];
  preferred: CommitMessageAgent;
  /// Opens a terminal running `command` in the worktree, selects it and shows it.
  openTerminal: (worktreePath: string, command: string) => Promise<void>;
}

/// Runs the whole flow and tells the user how it went; true once the agent runs.
export async function fixWithAi(worktreePath: string, prompt: string, deps: FixDeps): Promise<boolean> {
  const preset = chooseFixAgent(deps.presets, deps.entries, deps.preferred);
  if (!preset?.harness) {
    toastError(NO_FIX_AGENT);
    return false;
  }
  let path: string;
  try {
    path = await commands.prepareAgentPrompt(worktreePath, prompt).then(unwrapIpc);
  } catch (e) {
    toastError("Could not start the agent", errorText(e));
    return false;
  }
  try {
    const line = await commands.agentLaunchLine(preset.harness);
    const windows = typeof navigator !== "undefined" && navigator.userAgent.includes("Windows");
    await deps.openTerminal(worktreePath, fixCommand(preset, line, path, windows));
  } catch (e) {
    toastError("Could not start the agent", errorText(e));
    return false;
  }
  toastInfo(`${preset.label} is on it. Follow it in the new tab.`);
  return true;
}
