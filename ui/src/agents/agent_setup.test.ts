// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { AgentEntry, HookInstallState } from "../ipc/generated";
import { badge, hint, needsAttention, needsReview, splitEntries, switchDisabled } from "./agent_setup";

const entry = (found: boolean, state: HookInstallState, detail?: string): AgentEntry => ({
  harness: "claude", found, hooks: { state, configPath: "/c/settings.json", events: [], detail },
});

describe("agent setup rows", () => {
  it.each([
    [true, "installed", "Active", "Session tracking is ready.", false],
    [true, "partial", "Partial setup", "Some Tarn integration entries need repair.", false],
    [true, "notInstalled", "Detected", "Enable Tarn integration for session tracking and the new terminal menu.", false],
    [false, "notInstalled", "Not found on this computer", "Install the CLI outside Tarn, then select Check again.", true],
    [false, "installed", "Not found on this computer", "Install the CLI outside Tarn, then select Check again.", false],
    [true, "error", "Settings cannot be read", "Check the agent’s settings, then select Check again.", true],
  ] as const)("found %s, %s", (found, state, b, h, disabled) => {
    const e = entry(found, state);
    expect(badge(e)).toBe(b);
    expect(hint(e)).toBe(h);
    expect(switchDisabled(e, false)).toBe(disabled);
    expect(switchDisabled(e, true)).toBe(true);
  });

  it("shows the status detail instead of the hint, and reviews a found partial setup", () => {
    expect(hint(entry(true, "error", "x is not a config file"))).toBe("x is not a config file");
    expect(needsReview(entry(true, "partial"))).toBe(true);
    expect(needsReview(entry(false, "partial"))).toBe(false);
  });

  it("keeps an installed agent that left PATH on this computer, and lists what needs attention", () => {
    const gone = { ...entry(false, "installed"), harness: "codex" as const };
    const missing = { ...entry(false, "notInstalled"), harness: "omp" as const };
    const broken = { ...entry(true, "error"), harness: "opencode" as const };
    const { here, other } = splitEntries([gone, missing, broken]);
    expect(here.map((e) => e.harness)).toEqual(["codex", "opencode"]);
    expect(other.map((e) => e.harness)).toEqual(["omp"]);
    expect(needsAttention([gone, broken, { ...entry(true, "partial"), harness: "claude" }])).toEqual([
      { harness: "opencode", label: "OpenCode", text: "Settings cannot be read" },
      { harness: "claude", label: "Claude Code", text: "Partial setup" },
    ]);
  });
});
