// The Changes panel against a scripted backend: a page that finds its
// worktree already watched (a reload) has the current changes sent again.
import { act, cleanup, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setInvoke } from "../ipc/invoke";
import { setShellBridge } from "../lib/shell_bridge";
import { workspace } from "../projects/instance";
import { ChangesPanel } from "./ChangesPanel";

const listeners = new Map<string, ((p: unknown) => void)[]>();
let calls: string[];

beforeEach(() => {
  calls = [];
  listeners.clear();
  setShellBridge({
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  });
  setInvoke(async (command, _args) => {
    calls.push(command);
    switch (command) {
      case "watch_worktree": return null;
      case "refresh_changes":
        queueMicrotask(() => act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({
          worktreePath: "/w", version: 3, git: false,
          files: [{ path: "README.md", originalPath: null, staged: "modified", unstaged: null, stagedLines: { added: 1, removed: 0 }, unstagedLines: null }],
        }))));
        return null;
      case "list_commits": return [];
      case "agent_catalog": return [];
      case "agent_presets": return [];
      default: return null;
    }
  });
  workspace.selectWorktree("/w");
});
afterEach(cleanup);

describe("changes panel", () => {
  it("asks for the current changes when its worktree is already watched", async () => {
    render(<ChangesPanel />);
    expect(await screen.findByText("README.md")).toBeTruthy();
    expect(calls.filter((c) => c === "refresh_changes")).toHaveLength(1);
  });
});
