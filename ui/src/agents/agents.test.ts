// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TerminalInfo } from "../terminal/terminal_api";
import { agentCounts, notificationFor, sessionBadge, worktreeBadge } from "./agent_status";

const session = (over: Partial<TerminalInfo>): TerminalInfo => ({
  id: "t", worktreePath: "/w", command: null, shell: "sh", running: true, hibernated: false, exitCode: null,
  startedAt: 0, harness: "claude", agentStatus: null, restorable: false, title: null, ...over,
});

describe("agent status in the sidebar and tabs", () => {
  it("badges only running agents that work, wait or finished", () => {
    expect(sessionBadge(session({ agentStatus: "working" }))).toBe("working");
    expect(sessionBadge(session({ agentStatus: "idle" }))).toBeNull();
    expect(sessionBadge(session({ agentStatus: "done", running: false }))).toBeNull();
    expect(sessionBadge(session({ agentStatus: "needsYou", harness: null }))).toBeNull();
  });

  it("shows a worktree's most urgent agent and counts agents per worktree", () => {
    const list = [
      session({ id: "a", agentStatus: "done" }),
      session({ id: "b", agentStatus: "needsYou" }),
      session({ id: "c", agentStatus: "working", worktreePath: "/other" }),
      session({ id: "d", harness: null }),
    ];
    expect(worktreeBadge(list, "/w")).toBe("needsYou");
    expect(worktreeBadge(list, "/other")).toBe("working");
    expect(worktreeBadge(list, "/none")).toBeNull();
    expect(agentCounts(list, ["/w"])).toEqual({ running: 2, needsYou: 1 });
    expect(agentCounts(list, ["/w", "/other"])).toEqual({ running: 3, needsYou: 1 });
  });

  it("notifies per the settings", () => {
    const all = { onDone: true, onNeedsYou: true };
    expect(notificationFor("needsYou", all)?.title).toBe("An agent needs you");
    expect(notificationFor("done", { ...all, onDone: false })).toBeNull();
    expect(notificationFor("working", all)).toBeNull();
  });
});
