// The agent's note in the browser bar: only for the page the window shows,
// forgotten 40 seconds after the last activity or when the agent is released.
import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { eventHandlers } from "../main_window/event_handlers";
import { AgentActivityLine } from "./AgentActivityLine";
import { ACTIVITY_LINGER_MS, forgetAgentActivity } from "./agent_activity";
import { browserStore } from "./browser_store";
import { browserState, resetKit } from "./browser_test_kit";

const activity = (page: number, summary: string, agent = "Claude Code") =>
  act(() => eventHandlers["browser-agent-activity"]?.({ tool: "browser_click", summary, agent, page }));
const line = () => document.querySelector("[data-agent-activity]")?.textContent ?? null;

beforeEach(() => {
  resetKit();
  vi.useFakeTimers();
  forgetAgentActivity();
  browserStore.set((s) => ({ ...s, state: browserState({ page: 3 }) }));
  render(<AgentActivityLine />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the agent's note in the browser bar", () => {
  it("shows the last activity of the shown page and lets it go 40 seconds after the last one", () => {
    activity(3, "Reading the page");
    expect(screen.getByRole("status").textContent).toBe("Claude Code is in control · Reading the page");
    activity(4, "Opening example.com", "Codex");
    expect(line()).toBe("Claude Code is in control · Reading the page");
    act(() => { vi.advanceTimersByTime(ACTIVITY_LINGER_MS - 1000); });
    activity(3, "Clicking \"Submit\"");
    act(() => { vi.advanceTimersByTime(ACTIVITY_LINGER_MS - 1); });
    expect(line()).toBe("Claude Code is in control · Clicking \"Submit\"");
    act(() => { vi.advanceTimersByTime(1); });
    expect(line()).toBeNull();
  });

  it("goes at once when the agent is released, and when the window shows another page", () => {
    activity(3, "Typing");
    act(() => eventHandlers["browser-agent-released"]?.({}));
    expect(line()).toBeNull();
    activity(3, "Typing");
    act(() => browserStore.set((s) => ({ ...s, state: browserState({ page: 5 }) })));
    expect(line()).toBeNull();
  });
});
