// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { PlanWindow } from "../ipc/generated";
import {
  ageText, barFill, busiestWindow, duration, paceLine, resetText, shareText, shortLabel, spokenLabel, tone, windowLabel,
} from "./plan_limits";

const now = 1_900_000_000;
const win = (over: Partial<PlanWindow>): PlanWindow => ({
  kind: "session", minutes: 300, usedPercent: 20, resetsAt: now + 260 * 60, ...over,
});

describe("a plan window's figures", () => {
  it("takes its tone at the warning and critical shares", () => {
    const usage = { warnAt: 75, criticalAt: 90 };
    expect([74, 75, 89, 90, 130].map((p) => tone(p, usage))).toEqual(["calm", "close", "close", "full", "full"]);
  });

  it("writes the share and fills the bar as used or left", () => {
    expect(shareText(130, "used")).toBe("130% used");
    expect(barFill(130, "used")).toBe(1);
    expect(shareText(130, "remaining")).toBe("0% left");
    expect(barFill(130, "remaining")).toBe(0);
    expect(shareText(42, "remaining")).toBe("58% left");
    expect(barFill(25, "remaining")).toBe(0.75);
  });

  it("writes durations in minutes, hours or days", () => {
    const cases: Array<[number, string]> = [
      [59, "0m"], [59 * 60, "59m"], [3600, "1h 0m"], [25 * 3600, "25h 0m"], [47 * 3600 + 59 * 60, "47h 59m"],
      [48 * 3600, "2d"], [50 * 3600, "2d 2h"], [160 * 60, "2h 40m"],
    ];
    for (const [s, text] of cases) expect(duration(s)).toBe(text);
  });

  it("says when the window resets and how old the reading is", () => {
    expect(resetText(win({ resetsAt: null }), now)).toBe("Reset time unknown");
    expect(resetText(win({ resetsAt: now + 59 }), now)).toBe("Resets now");
    expect(resetText(win({ resetsAt: now - 500 }), now)).toBe("Resets now");
    expect(resetText(win({ resetsAt: now + 90 * 60 }), now)).toBe("Resets in 1h 30m");
    expect([0, 59, 60, 3599, 3600, 7300, -20].map((a) => ageText(now - a, now))).toEqual(
      ["just now", "just now", "1 min ago", "59 min ago", "1 h ago", "2 h ago", "just now"]);
  });

  it("gives a pace line only once the window is ten minutes in", () => {
    expect(paceLine(win({ usedPercent: 20 }), now)).toBe("At this pace: full in 2h 40m");
    expect(paceLine(win({ usedPercent: 10 }), now)).toBe("At this pace: lasts until the reset");
    expect(paceLine(win({ resetsAt: now + 291 * 60 }), now)).toBeNull();  // 9 minutes in
    expect(paceLine(win({ resetsAt: now + 290 * 60 }), now)).not.toBeNull();  // 10 minutes in
    for (const over of [{ usedPercent: 0 }, { usedPercent: 100 }, { minutes: null }, { resetsAt: null }, { resetsAt: now }]) {
      expect(paceLine(win(over), now)).toBeNull();
    }
  });

  it("labels every kind of window", () => {
    const cases: Array<[Partial<PlanWindow>, string, string]> = [
      [{ kind: "session" }, "5-hour window", "5h"],
      [{ kind: "weekly", minutes: 10080 }, "Weekly window", "wk"],
      [{ kind: "monthly", minutes: 43200 }, "Monthly window", "mo"],
      [{ kind: "other", minutes: 90 * 1440 }, "90-day window", "90d"],
      [{ kind: "other", minutes: null }, "Other window", "?"],
    ];
    for (const [over, label, short] of cases) {
      expect(windowLabel(win(over))).toBe(label);
      expect(shortLabel(win(over))).toBe(short);
    }
  });

  it("speaks the busiest window, the first of equal ones", () => {
    const windows = [win({ usedPercent: 40 }), win({ kind: "weekly", minutes: 10080, usedPercent: 40 })];
    expect(busiestWindow(windows)).toBe(windows[0]);
    const ready = { harness: "codex" as const, plan: null, state: "ready" as const, reason: null, observedAt: now };
    expect(spokenLabel({ ...ready, windows }, "Codex", "used", now)).toBe("Codex: 40% used, 5-hour window. Resets in 4h 20m.");
    expect(spokenLabel({ ...ready, windows: [] }, "Codex", "used", now)).toBe("Codex");
    expect(spokenLabel({ ...ready, windows: [], state: "signInNeeded" }, "Codex", "used", now)).toBe(
      "Sign in to Codex to see its plan limits.");
    expect(spokenLabel({ ...ready, windows: [], state: "unavailable" }, "Codex", "used", now)).toBe(
      "Codex: plan limits unavailable");
  });
});
