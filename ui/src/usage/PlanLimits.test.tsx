// The footer's plan limits against a fake backend: when it reads, what it
// shows, and that a failed read keeps what is shown.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { PlanUsage, UsageConfig } from "../ipc/generated";
import { catalogStore } from "../agents/agent_catalog";
import { setInvoke } from "../ipc/invoke";
import { defaults, snapshotOf } from "../settings/fixtures";
import { settings } from "../settings/settings_store";
import { PlanLimits } from "./PlanLimits";
import { planUsageStore } from "./plan_usage_store";

// Half an hour of slack, so the footer's own clock reads the same texts.
const now = Math.floor(Date.now() / 1000);
const codex: PlanUsage = {
  harness: "codex", plan: "plus", state: "ready", reason: null, observedAt: now - 120,
  windows: [
    { kind: "session", minutes: 300, usedPercent: 76, resetsAt: now + 3600 },
    { kind: "weekly", minutes: 10080, usedPercent: 91, resetsAt: now + 3 * 86400 + 1800 },
  ],
};
const claude: PlanUsage = { harness: "claude", plan: null, state: "unavailable", reason: "Claude Code did not answer in time", windows: [], observedAt: now };

let calls: boolean[] = [];
let answer: () => unknown = () => [codex, claude];

function useSettings(usage: Partial<UsageConfig>) {
  const config = defaults();
  act(() => settings.apply(snapshotOf({ ...config, usage: { ...config.usage, ...usage } })));
}

beforeEach(() => {
  calls = [];
  answer = () => [codex, claude];
  planUsageStore.set({ entries: null });
  setInvoke(async (...[command, args]) => {
    if (command !== "get_plan_usage") throw new Error(`unexpected ${command}`);
    calls.push((args as { force: boolean }).force);
    return answer();
  });
});

afterEach(cleanup);

describe("the footer's plan limits", () => {
  it("reads nothing while off, and at once when turned on or the providers change", async () => {
    useSettings({ visible: false });
    render(<PlanLimits />);
    await act(async () => undefined);
    expect(calls).toEqual([]);
    expect(screen.queryByRole("group", { name: "Plan limits" })).toBeNull();

    useSettings({ visible: true, providers: ["codex", "claude"] });
    await waitFor(() => expect(calls).toEqual([false]));
    await screen.findByRole("group", { name: "Plan limits" });

    answer = () => [claude, codex];
    useSettings({ visible: true, providers: ["claude", "codex"] });
    await waitFor(() => expect(calls).toEqual([false, false]));
    await waitFor(() => {
      const entries = screen.getAllByRole("button").map((b) => b.getAttribute("data-plan-entry"));
      expect(entries).toEqual(["claude", "codex"]);
    });
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(calls).toEqual([false, false, false]));
  });

  it("shows the busiest window compactly in its tone and every window in detail", async () => {
    useSettings({ visible: true, warnAt: 75, criticalAt: 90 });
    const { container } = render(<PlanLimits />);
    const entry = await screen.findByRole("button", { name: "codex: 91% used, Weekly window. Resets in 3d." });
    expect(entry.textContent).toContain("91% used · 3d");
    expect(container.querySelector('[data-plan-entry="codex"] .plan-share')?.getAttribute("data-tone")).toBe("full");
    expect(screen.getByRole("button", { name: "claude: plan limits unavailable" }).textContent).toContain("Unavailable");

    useSettings({ visible: true, layout: "detailed", display: "remaining" });
    await waitFor(() => expect(entry.textContent).toContain("5h24% left"));
    expect(entry.textContent).toContain("wk9% left");
    const tones = [...container.querySelectorAll('[data-plan-entry="codex"] .plan-share')].map((s) => s.getAttribute("data-tone"));
    expect(tones).toEqual(["close", "full"]);

    fireEvent.click(entry);
    const panel = screen.getByRole("dialog", { name: "codex" });
    expect(panel.textContent).toContain("Plus");
    expect(panel.textContent).toContain("Read 2 min ago");
    expect(panel.textContent).toContain("Getting close");
    expect(panel.textContent).toContain("Almost used up");
    expect(panel.textContent).toContain("Read from the Codex CLI. No tokens spent.");
    const bars = screen.getAllByRole("progressbar");
    expect(bars.map((b) => b.getAttribute("aria-valuetext"))).toEqual(["24% left", "9% left"]);
  });

  it("retries an unavailable reading by force and keeps the entries when a read fails", async () => {
    useSettings({ visible: true });
    render(<PlanLimits />);
    fireEvent.click(await screen.findByRole("button", { name: "claude: plan limits unavailable" }));
    expect(screen.getByRole("dialog", { name: "claude" }).textContent).toContain("Claude Code did not answer in time");

    answer = () => Promise.reject({ kind: "internal", message: "task 3 panicked" });
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(calls).toEqual([false, true]));
    await act(async () => undefined);
    expect(screen.getByRole("button", { name: "claude: plan limits unavailable" })).toBeTruthy();

    answer = () => [codex, { ...claude, state: "signInNeeded", reason: null }];
    fireEvent.click(screen.getByRole("button", { name: "Refresh plan limits" }));
    await waitFor(() => expect(calls).toEqual([false, true, true]));
    const panel = await screen.findByText("Sign in to claude to see its plan limits.", { selector: "p" });
    expect(panel.parentElement?.textContent).toContain("Run claude in a terminal, then /login.");
  });

  it("closes its panel on a press outside, on Escape and on its button, not on a press inside", async () => {
    useSettings({ visible: true });
    render(<><PlanLimits /><p>elsewhere</p><input aria-label="Search" /></>);
    const entry = await screen.findByRole("button", { name: /^codex:/ });
    const search = screen.getByRole("textbox", { name: "Search" });
    // As a browser does, the press puts the focus on the field.
    search.addEventListener("mousedown", () => search.focus());
    const panel = () => screen.queryByRole("dialog", { name: "codex" });
    // How the panel is closed, and what holds the focus after: the entry
    // button, unless the press put the focus on something of its own.
    const cases: Array<{ how: string; close: () => void; focused: () => Element }> = [
      { how: "press outside", close: () => fireEvent.mouseDown(screen.getByText("elsewhere")), focused: () => entry },
      { how: "press on a field outside", close: () => fireEvent.mouseDown(search), focused: () => search },
      { how: "Escape", close: () => fireEvent.keyDown(screen.getByRole("button", { name: "Refresh plan limits" }), { key: "Escape" }), focused: () => entry },
      { how: "its button", close: () => fireEvent.click(entry), focused: () => entry },
    ];
    for (const c of cases) {
      fireEvent.click(entry);
      const refresh = within(panel()!).getByRole("button", { name: "Refresh plan limits" });
      refresh.focus();
      fireEvent.mouseDown(within(panel()!).getByText("Read 2 min ago"));
      fireEvent.mouseDown(refresh);
      expect(panel(), c.how).not.toBeNull();
      c.close();
      await waitFor(() => expect(panel(), c.how).toBeNull());
      await waitFor(() => expect(document.activeElement, c.how).toBe(c.focused()));
    }
    // A press on another entry's button closes this panel and opens that one.
    fireEvent.click(entry);
    const other = screen.getByRole("button", { name: "claude: plan limits unavailable" });
    fireEvent.mouseDown(other);
    fireEvent.click(other);
    await waitFor(() => expect(panel()).toBeNull());
    expect(screen.getByRole("dialog", { name: "claude" })).toBeTruthy();
  });

  it("marks each provider with its own brand and any other harness with a plain one", async () => {
    answer = () => [codex, claude, { ...claude, harness: "opencode" }];
    useSettings({ visible: true });
    render(<PlanLimits />);
    await screen.findByRole("button", { name: /^codex:/ });
    const brands = (root: ParentNode) => [...root.querySelectorAll("svg.plan-mark")].map((m) => m.getAttribute("data-brand"));
    expect(brands(document)).toEqual(["codex", "claude", "other"]);
    for (const m of document.querySelectorAll("svg.plan-mark")) expect(m.getAttribute("aria-hidden")).toBe("true");
    // The claude and codex marks are drawn differently, and neither is the plain one.
    const drawings = new Set([...document.querySelectorAll("svg.plan-mark")].map((m) => m.innerHTML));
    expect(drawings.size).toBe(3);
    fireEvent.click(screen.getByRole("button", { name: "claude: plan limits unavailable" }));
    expect(brands(screen.getByRole("dialog", { name: "claude" }))).toEqual(["claude"]);
  });

  it("names each program as the agent catalog does, reading the catalog itself", async () => {
    catalogStore.set({ kind: "idle", entries: [], presets: [] });
    setInvoke(async (...[command]) => {
      if (command === "get_plan_usage") return [codex, claude];
      if (command === "agent_catalog") return [];
      if (command === "agent_presets") {
        return [{ id: "claude", label: "Claude Code", command: "claude", yolo: null, harness: "claude", kind: "agent" }];
      }
      throw new Error(`unexpected ${command}`);
    });
    useSettings({ visible: true });
    render(<PlanLimits />);
    await screen.findByRole("button", { name: "Claude Code: plan limits unavailable" });
    expect(screen.getByRole("button", { name: /^codex:/ })).toBeTruthy();
  });
});
