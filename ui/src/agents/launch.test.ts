// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { AgentEntry, HarnessId, HookInstallState, TerminalPreset } from "../ipc/generated";
import { menuChoices } from "./agent_catalog";
import { launchArgumentsHint, withLaunchArguments } from "./agent_setup";
import { checksFixPrompt, chooseFixAgent, commitFixPrompt, fixCommand, NO_FIX_AGENT, quoteForShell } from "./fix_with_ai";

const LABELS: Record<HarnessId, [string, string]> = {
  claude: ["Claude Code", "--dangerously-skip-permissions"],
  codex: ["Codex", "--dangerously-bypass-approvals-and-sandbox"],
  opencode: ["OpenCode", "--auto"],
  omp: ["OMP", "--auto-approve"],
};
const PRESETS: TerminalPreset[] = [
  { id: "shell", label: "Shell", command: null, yolo: null, harness: null, kind: "shell" },
  ...(Object.keys(LABELS) as HarnessId[]).map((h) => ({
    id: h, label: LABELS[h][0], command: h, yolo: LABELS[h][1], harness: h, kind: "agent" as const,
  })),
];
const entry = (harness: HarnessId, found: boolean, state: HookInstallState): AgentEntry => ({
  harness, found, hooks: { state, configPath: "/c", events: [] },
});

describe("the new-terminal menu", () => {
  it("offers the shell and the agents that are on, then shows found agents that are off", () => {
    const entries = [entry("claude", true, "notInstalled"), entry("codex", true, "installed"),
      entry("opencode", false, "notInstalled"), entry("omp", false, "installed")];
    const choices = menuChoices(PRESETS, entries);
    expect(choices.map((c) => [c.preset.label, c.status, c.enabled])).toEqual([
      ["Shell", null, true],
      ["Codex", "Active", true],
      ["OMP", "Not found on this computer", true],
      ["Claude Code", "Detected", false],
    ]);
  });
});

describe("Fix with AI", () => {
  const on = (...hs: HarnessId[]) => (Object.keys(LABELS) as HarnessId[]).map((h) => entry(h, true, hs.includes(h) ? "installed" : "notInstalled"));

  it.each([
    [["claude", "codex"], "auto", "claude"],
    [["claude", "codex"], "codex", "codex"],
    [["opencode", "omp"], "claude", "opencode"],
    [["omp"], "auto", null],
  ] as const)("with %j on and %s preferred picks %s", (agents, preferred, picked) => {
    expect(chooseFixAgent(PRESETS, on(...agents), preferred)?.harness ?? null).toBe(picked);
  });

  it("writes the commit prompt, leaving blank message parts out", () => {
    const prompt = commitFixPrompt({ summary: "  ", description: "\t", staged: [], error: "hook failed" });
    expect(prompt).toBe([
      "A git commit in this repository failed. Find out why and fix it.",
      "Rules:\n- Work only in this worktree.\n- Do not bypass hooks (no --no-verify) and do not turn checks off.\n- Do not commit, push or open a pull request. Fix the files, then say what you changed.",
      "Commit message that was attempted:\n(none)",
      "Staged files:\n(none)",
      "What git printed:\n```\nhook failed\n```",
    ].join("\n\n"));
    const full = commitFixPrompt({ summary: "Fix", description: "Body", staged: ["a.txt", "b c.txt"], error: "x" });
    expect(full).toContain("Commit message that was attempted:\nFix\n\nBody\n\nStaged files:\n- a.txt\n- b c.txt");
  });

  it("writes the checks prompt with each failed check and its link", () => {
    const prompt = checksFixPrompt({ number: 12, title: "Speed up", branch: "fast", checks: [{ name: "test", link: "https://ci/job/7" }, { name: "lint", link: null }] });
    expect(prompt.startsWith('Pull request #12 "Speed up" (branch fast) has failing checks. Find out why they fail and fix the code.\n\nRules:')).toBe(true);
    expect(prompt.endsWith("Failing checks:\n- test: https://ci/job/7\n- lint")).toBe(true);
  });

  it("quotes the instruction for the shell and gives OpenCode its prompt option", () => {
    expect(quoteForShell("/tmp/a-b_c.md", false)).toBe("/tmp/a-b_c.md");
    expect(quoteForShell("it's", false)).toBe("'it'\\''s'");
    expect(quoteForShell('say "hi"', true)).toBe('"say \\"hi\\""');
    const path = "/tmp/tarn-prompts-0/prompt-1.md";
    expect(fixCommand(PRESETS[1], "claude --model opus", path, false)).toBe(`claude --model opus 'Read ${path} and follow the instructions in it.'`);
    expect(fixCommand(PRESETS[3], "opencode", path, false)).toBe(`opencode --prompt 'Read ${path} and follow the instructions in it.'`);
    expect(NO_FIX_AGENT).toBe("Turn on Claude Code, Codex or OpenCode in Agents settings to fix this with an agent.");
  });
});

describe("launch arguments in Settings", () => {
  it("hints at the YOLO flag only in YOLO mode", () => {
    expect(launchArgumentsHint("manual", "--auto")).toBe("Typed after the agent's command each time a new terminal starts it.");
    expect(launchArgumentsHint("yolo", "--auto")).toBe("Typed after the agent's command each time a new terminal starts it. YOLO mode adds --auto before them.");
    expect(launchArgumentsHint("yolo", null)).toContain("This agent has no known YOLO flag, so it starts in manual mode.");
  });

  it("turns an entry on as an empty text and off by removing it", () => {
    expect(withLaunchArguments({}, "codex", true)).toEqual({ codex: "" });
    expect(withLaunchArguments({ codex: "--model o3" }, "codex", true)).toEqual({ codex: "--model o3" });
    expect(withLaunchArguments({ codex: "x", claude: "" }, "codex", false)).toEqual({ claude: "" });
  });
});
