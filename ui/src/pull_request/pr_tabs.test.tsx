// The pull-request view's tabs against a scripted backend: failing checks
// handed to an agent through "Fix with AI", a changed file opened in the
// worktree's editor, what one worktree's pull request keeps to itself, and
// a clean-up that closes what was open on the removed worktree.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { renderToString } from "preact-render-to-string";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { catalogStore } from "../agents/agent_catalog";
import { FilesPanel } from "../files/FilesPanel";
import { filesPanel, openFile } from "../files/files_store";
import type { AgentEntry, HarnessId, PullRequest, PullRequestCheck, TerminalPreset } from "../ipc/generated";
import { setInvoke } from "../ipc/invoke";
import { setShellBridge } from "../lib/shell_bridge";
import { workspace } from "../projects/instance";
import { toastStore } from "../toasts/toasts";
import { ChecksTab } from "./ChecksTab";
import { FilesTab } from "./FilesTab";
import { fixChecksPrompt } from "./pr_logic";
import { PullRequestPanel } from "./PullRequestPanel";

const pr = (checks: PullRequestCheck[]): PullRequest => ({
  number: 42, title: "Sign in with a passkey", url: "https://github.com/acme/rocket/pull/42", state: "open",
  isDraft: false, review: null, headBranch: "feature/login", headSha: "abc", baseBranch: "main",
  mergeState: "unstable", autoMerge: false, checks,
});
const failing = pr([
  { name: "CI / build", state: "failed", detailsUrl: "https://github.com/acme/rocket/actions/runs/1/job/2" },
  { name: "lint", state: "passed", detailsUrl: null },
]);
const preset = (harness: HarnessId, label: string): TerminalPreset =>
  ({ id: harness, label, command: harness, yolo: null, harness, kind: "agent" });
const entry = (harness: HarnessId, on: boolean): AgentEntry =>
  ({ harness, found: true, hooks: { state: on ? "installed" : "notInstalled", configPath: "/c", events: [] } });

let calls: { command: string; args: Record<string, unknown> }[];
let entries: AgentEntry[];

beforeEach(() => {
  calls = [];
  entries = [entry("claude", false), entry("codex", true)];
  catalogStore.set({ kind: "idle", entries: [], presets: [] });
  toastStore.set([]);
  setInvoke(async (command, args) => {
    calls.push({ command, args });
    switch (command) {
      case "agent_catalog": return entries;
      case "agent_presets": return [preset("claude", "Claude Code"), preset("codex", "Codex")];
      case "prepare_agent_prompt": return "/w/.tarn-prompts/prompt-1.md";
      case "agent_launch_line": return args.harness;
      case "create_terminal":
        return { id: "t1", worktreePath: args.worktreePath, command: args.command, shell: "sh", running: true,
          hibernated: false, exitCode: null, startedAt: 0, harness: "codex", agentStatus: null, restorable: false, title: null };
      case "get_pull_request": return failing;
      case "get_pull_request_files":
        return { files: [
          { filename: "src/login.ts", status: "modified", additions: 3, deletions: 1, patch: "@@ -1 +1 @@\n-a\n+b" },
          { filename: "old.ts", status: "removed", additions: 0, deletions: 9, patch: null },
        ], nextPage: null };
      default: return null;
    }
  });
});
afterEach(cleanup);

describe("checks tab", () => {
  it("hands the failing checks to the agent that is on, in a new terminal", async () => {
    render(<ChecksTab path="/w" pr={failing} branch="feature/login" />);
    fireEvent.click(await screen.findByText("Fix broken checks"));
    await waitFor(() => expect(calls.some((c) => c.command === "create_terminal")).toBe(true));
    expect(calls.find((c) => c.command === "prepare_agent_prompt")?.args).toEqual({
      worktreePath: "/w", prompt: fixChecksPrompt(failing, "feature/login"),
    });
    expect(calls.find((c) => c.command === "create_terminal")?.args).toMatchObject({
      worktreePath: "/w", command: "codex 'Read /w/.tarn-prompts/prompt-1.md and follow the instructions in it.'",
    });
    expect(toastStore.get().map((t) => t.title)).toContain("Codex is on it. Follow it in the new tab.");
  });

  it("offers no fix without a failed check or without an agent that is on", async () => {
    const { unmount } = render(<ChecksTab path="/w" pr={pr([{ name: "lint", state: "passed", detailsUrl: null }])} branch="b" />);
    await waitFor(() => expect(catalogStore.get().kind).toBe("ready"));
    expect(screen.queryByText("Fix broken checks")).toBeNull();
    unmount();

    entries = [entry("claude", false), entry("codex", false)];
    catalogStore.set({ kind: "idle", entries: [], presets: [] });
    render(<ChecksTab path="/w" pr={failing} branch="feature/login" />);
    await waitFor(() => expect(catalogStore.get().kind).toBe("ready"));
    expect(screen.queryByText("Fix broken checks")).toBeNull();
  });
});

describe("files tab", () => {
  it("says no file changed only once the first page came back empty", async () => {
    expect(renderToString(<FilesTab path="/w" number={42} head="abc" />)).not.toContain("No files changed.");
    let answer: (page: unknown) => void = () => {};
    setInvoke(() => new Promise((resolve) => { answer = resolve; }));
    render(<FilesTab path="/w" number={42} head="abc" />);
    expect(screen.getByText("Loading changed files…")).toBeTruthy();
    expect(screen.queryByText("No files changed.")).toBeNull();
    await act(async () => answer({ files: [], nextPage: null }));
    expect(await screen.findByText("No files changed.")).toBeTruthy();
  });

  it("opens a changed file in the worktree's editor and steps aside for it", async () => {
    openFile.set(null);
    workspace.selectWorktree("/w");
    render(<PullRequestPanel />);
    fireEvent.click(await screen.findByLabelText("Open Pull request in workspace"));
    fireEvent.click(await screen.findByRole("tab", { name: "Files changed" }));
    const open = await screen.findByLabelText("Open src/login.ts in the editor");
    expect(screen.queryByLabelText("Open old.ts in the editor")).toBeNull();
    fireEvent.click(open);
    expect(openFile.get()).toEqual({ worktreePath: "/w", path: "src/login.ts" });
    expect(screen.queryByLabelText("Pull request view")).toBeNull();
  });
});

describe("one worktree's pull request", () => {
  it("starts afresh on another worktree, and an action under way holds every view of it", async () => {
    let release = () => undefined as void;
    setInvoke(async (command, args) => {
      calls.push({ command, args });
      switch (command) {
        case "get_pull_request": return { ...failing, number: args.worktreePath === "/a" ? 1 : 2 };
        case "get_merge_methods": return ["merge"];
        case "run_pull_request_action": return new Promise((done) => (release = () => done(null)));
        default: return null;
      }
    });
    // Both pull requests are read before the switch that matters.
    act(() => workspace.selectWorktree("/b"));
    render(<PullRequestPanel />);
    fireEvent.click(screen.getByText("Pull request"));
    await screen.findByText("Merge now");
    act(() => workspace.selectWorktree("/a"));
    await waitFor(() => expect(calls.some((c) => c.command === "get_pull_request" && c.args.worktreePath === "/a")).toBe(true));
    fireEvent.click(await screen.findByText("Merge now"));
    expect(await screen.findByText(/^Merges #1 into main/)).toBeTruthy();

    act(() => workspace.selectWorktree("/b"));
    expect(await screen.findByText("Merge now")).toBeTruthy();
    expect(screen.queryByText("Confirm merge")).toBeNull();

    fireEvent.click(screen.getByLabelText("Open Pull request in workspace"));
    fireEvent.click(screen.getAllByText("Merge now")[0]);
    const confirm = (await screen.findByText("Confirm merge")) as HTMLButtonElement;
    await waitFor(() => expect(confirm.disabled).toBe(false)); // once the merge methods are read
    fireEvent.click(confirm);
    await waitFor(() => expect(calls.filter((c) => c.command === "run_pull_request_action")).toHaveLength(1));
    expect(calls.find((c) => c.command === "run_pull_request_action")?.args).toMatchObject({ worktreePath: "/b", number: 2 });
    expect((screen.getByText("Close pull request") as HTMLButtonElement).disabled).toBe(true);
    act(() => release());
    await waitFor(() => expect((screen.getByText("Close pull request") as HTMLButtonElement).disabled).toBe(false));
  });
});

describe("clean-up after a merge", () => {
  it("closes the removed worktree's views and editor and shows its repository's main worktree", async () => {
    const repo = { id: "r1", name: "rocket", path: "/w", folderId: null, linkedRootId: null, missing: false };
    const worktree = (path: string, branch: string, isMain: boolean) =>
      ({ path, name: path.split("/").pop()!, branch, head: null, baseRef: null, isMain, locked: false, prunable: false });
    let removed = false;
    setInvoke(async (command, args) => {
      calls.push({ command, args });
      switch (command) {
        case "get_pull_request": return { ...failing, state: "merged", mergeState: "unknown" };
        case "clean_up_merged_worktree": removed = true; return { branch: "feature/login", branchDeleted: true, branchKeptReason: null };
        case "list_worktrees": return [worktree("/w", "main", true), ...(removed ? [] : [worktree("/w/topic", "feature/login", false)])];
        default: return null;
      }
    });
    workspace.store.set((s) => ({ ...s, repos: [repo], worktrees: { r1: [worktree("/w", "main", true), worktree("/w/topic", "feature/login", false)] } }));
    act(() => workspace.selectWorktree("/w/topic"));
    openFile.set({ worktreePath: "/w/topic", path: "README.md" });
    try {
      render(<PullRequestPanel />);
      fireEvent.click(screen.getByLabelText("Open Pull request in workspace"));
      fireEvent.click((await screen.findAllByText("Clean up worktree"))[0]);
      fireEvent.click(await screen.findByText("Remove worktree and branch"));
      await waitFor(() => expect(workspace.store.get().selectedWorktreePath).toBe("/w"));
      expect(openFile.get()).toBeNull();
      expect(document.querySelector(".pr-full")).toBeNull();
      expect(calls.find((c) => c.command === "clean_up_merged_worktree")?.args).toEqual({ repoId: "r1", worktreePath: "/w/topic" });
    } finally {
      workspace.store.set((s) => ({ ...s, repos: [], worktrees: {} }));
    }
  });

  it("moves the selection before the worktree list is read again, and the files panel keeps quiet about the gone folder", async () => {
    const repo = { id: "r1", name: "rocket", path: "/w", folderId: null, linkedRootId: null, missing: false };
    const worktree = (path: string, branch: string, isMain: boolean) =>
      ({ path, name: path.split("/").pop()!, branch, head: null, baseRef: null, isMain, locked: false, prunable: false });
    const listeners = new Map<string, ((p: unknown) => void)[]>();
    setShellBridge({
      listen: async (event, handler) => {
        listeners.set(event, [...(listeners.get(event) ?? []), handler]);
        return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      },
    });
    let removed = false;
    let listed!: () => void;
    const held = new Promise<void>((r) => (listed = r));
    const selectedWhenListed: (string | null)[] = [];
    setInvoke(async (command, args) => {
      calls.push({ command, args });
      switch (command) {
        case "get_pull_request": return { ...failing, state: "merged", mergeState: "unknown" };
        case "list_directory":
          if (removed && args.worktreePath === "/w/topic") throw { kind: "worktreeNotFound", message: "worktree not found" };
          return { entries: [], truncated: false };
        case "clean_up_merged_worktree":
          removed = true;
          // The watcher tells of the folder's removal before the command answers.
          listeners.get("worktree-changed")?.forEach((h) => h({ worktreePath: "/w/topic", directories: [""], everything: true, git: false }));
          await new Promise((r) => setTimeout(r, 0));
          return { branch: "feature/login", branchDeleted: true, branchKeptReason: null };
        case "list_worktrees":
          selectedWhenListed.push(workspace.store.get().selectedWorktreePath);
          await held;
          return [worktree("/w", "main", true)];
        default: return null;
      }
    });
    workspace.store.set((s) => ({ ...s, repos: [repo], worktrees: { r1: [worktree("/w", "main", true), worktree("/w/topic", "feature/login", false)] } }));
    act(() => workspace.selectWorktree("/w/topic"));
    filesPanel.set(true);
    try {
      render(<><FilesPanel /><PullRequestPanel /></>);
      await waitFor(() => expect(calls.some((c) => c.command === "list_directory")).toBe(true));
      fireEvent.click(screen.getByLabelText("Open Pull request in workspace"));
      fireEvent.click((await screen.findAllByText("Clean up worktree"))[0]);
      fireEvent.click(await screen.findByText("Remove worktree and branch"));
      await waitFor(() => expect(selectedWhenListed).toEqual(["/w"]));
      listed();
      await waitFor(() => expect(toastStore.get().map((t) => t.title)).toContain("topic was cleaned up."));
      expect(toastStore.get().map((t) => t.title)).not.toContain("Could not list the worktree's files");
    } finally {
      filesPanel.set(false);
      workspace.store.set((s) => ({ ...s, repos: [], worktrees: {} }));
    }
  });
});
