// The Changes panel against a scripted backend: a page that finds its
// worktree already watched (a reload) has the current changes sent again;
// each worktree's branch state is read on its own and a failed read says so;
// a push that hangs keeps its label to its own worktree and past another
// action there; a force push carries
// the upstream commit the panel showed.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setInvoke } from "../ipc/invoke";
import { setShellBridge } from "../lib/shell_bridge";
import { workspace } from "../projects/instance";
import { ChangesPanel } from "./ChangesPanel";
import { buttonNamed } from "../test_queries";

const listeners = new Map<string, ((p: unknown) => void)[]>();
let calls: string[];
let forcePushes: unknown[];
let branchOf: (worktreePath: string) => Promise<unknown>;
let fetchOf: (worktreePath: string) => Promise<unknown>;
let installed: (command: string, args: Record<string, unknown>) => Promise<unknown>;
const sync = (branch: string, ahead: number) => ({
  branch, upstream: `origin/${branch}`, ahead, behind: 0, remote: "origin", rewritten: false, upstreamCommit: "0".repeat(40),
});

beforeEach(() => {
  calls = [];
  forcePushes = [];
  branchOf = async () => sync("main", 0);
  fetchOf = async () => null;
  listeners.clear();
  setShellBridge({
    listen: async (event, handler) => {
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      return () => listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
    },
  });
  installed = async (command: string, args: Record<string, unknown>) => {
    calls.push(command);
    switch (command) {
      case "get_branch_sync": return branchOf(args.worktreePath as string);
      case "fetch_remote": return fetchOf(args.worktreePath as string);
      case "force_push_branch": forcePushes.push(args); return null;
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
  };
  setInvoke(installed);
  workspace.selectWorktree("/w");
});
afterEach(cleanup);

describe("changes panel", () => {
  it("asks for the current changes when its worktree is already watched", async () => {
    render(<ChangesPanel />);
    expect(await screen.findByText("README.md")).toBeTruthy();
    expect(calls.filter((c) => c === "refresh_changes")).toHaveLength(1);
  });

  it("reads a newly shown worktree at once while another's fetch hangs", async () => {
    fetchOf = (w) => (w === "/a" ? new Promise(() => undefined) : Promise.resolve(null));
    branchOf = async (w) => sync(w === "/a" ? "one" : "two", w === "/a" ? 0 : 1);
    act(() => workspace.selectWorktree("/a"));
    render(<ChangesPanel />);
    await waitFor(() => expect(calls).toContain("fetch_remote"));
    act(() => workspace.selectWorktree("/b"));
    expect(await screen.findByText("two")).toBeTruthy();
    expect(document.querySelector("[data-sync-action]")?.getAttribute("data-sync-action")).toBe("push");
  });

  it("keeps a hanging push to its own worktree and reads another's branch without the network", async () => {
    fetchOf = () => new Promise(() => undefined);  // the remote answers nobody
    branchOf = async (w) => sync(w === "/a" ? "one" : "two", w === "/a" ? 1 : 0);
    let pushes = 0;
    const answer = installed;
    setInvoke(async (command, args) => {
      if (command !== "push_branch") return answer(command, args);
      pushes++;
      return new Promise(() => undefined);
    });
    act(() => workspace.selectWorktree("/a"));
    render(<ChangesPanel />);
    expect(await screen.findByText("one")).toBeTruthy();
    fireEvent.click(document.querySelector('[data-sync-action="push"]')!);
    expect((await screen.findByRole("status")).textContent).toBe("Push…");
    expect(pushes).toBe(1);

    act(() => workspace.selectWorktree("/b"));
    expect(await screen.findByText("two")).toBeTruthy();
    expect(screen.queryByRole("status")).toBeNull();
    // Something to commit there, so only a held button would keep Commit off.
    act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({ worktreePath: "/b", version: 0, git: false,
      files: [{ path: "b.c", originalPath: null, staged: "added", unstaged: null, stagedLines: null, unstagedLines: null }] })));
    fireEvent.input(screen.getByLabelText("Summary"), { target: { value: "Add b" } });
    await screen.findByText(buttonNamed("Unstage b.c"));
    const primary = document.querySelector<HTMLButtonElement>("[data-sync-action]")!;
    expect([primary.textContent, primary.disabled]).toEqual(["Commit", false]);

    act(() => workspace.selectWorktree("/a"));
    expect((await screen.findByRole("status")).textContent).toBe("Push…");
  });

  it("keeps a hanging push's label and its button held while a stage in the same worktree ends", async () => {
    branchOf = async () => sync("main", 1);
    let endPush = () => undefined as void;
    let staged = false;
    const answer = installed;
    setInvoke(async (command, args) => {
      calls.push(command);
      if (command === "push_branch") return new Promise((done) => (endPush = () => done(null)));
      if (command === "stage_change") staged = true;
      if (command !== "refresh_changes") return answer(command, args);
      const file = { path: "notes.txt", originalPath: null, staged: staged ? "added" : null, unstaged: staged ? null : "untracked",
        stagedLines: null, unstagedLines: null };
      queueMicrotask(() => act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({
        worktreePath: "/hang", version: staged ? 2 : 1, git: false, files: [file] }))));
      return null;
    });
    act(() => workspace.selectWorktree("/hang"));
    render(<ChangesPanel />);
    fireEvent.click(await screen.findByText(buttonNamed("Push")));
    expect((await screen.findByRole("status")).textContent).toBe("Push…");

    fireEvent.click(await screen.findByText(buttonNamed("Stage notes.txt")));
    expect(await screen.findByText(buttonNamed("Unstage notes.txt"))).toBeTruthy();
    fireEvent.input(screen.getByLabelText("Summary"), { target: { value: "Take notes" } });
    expect(screen.getByRole("status").textContent).toBe("Push…");
    expect(document.querySelector<HTMLButtonElement>("[data-sync-action]")!.disabled).toBe(true);

    endPush();
    await waitFor(() => expect(screen.queryByRole("status")).toBeNull());
    expect(document.querySelector<HTMLButtonElement>("[data-sync-action]")!.disabled).toBe(false);
  });

  it("says on the draft's button that it runs until the agent answers", async () => {
    let answer = (_: unknown) => undefined as void;
    const rest = installed;
    setInvoke(async (command, args) => {
      if (command === "draft_commit_message") return new Promise((done) => (answer = done));
      return rest(command, args);
    });
    render(<ChangesPanel />);
    await screen.findByText(buttonNamed("Unstage README.md"));
    fireEvent.click(screen.getByText(buttonNamed("Draft commit message")));
    const running = await screen.findByText(buttonNamed("Drafting a message…"));
    expect(running.getAttribute("aria-busy")).toBe("true");
    expect((running as HTMLButtonElement).disabled).toBe(true);

    answer({ summary: "Say hello", description: "", agentLabel: "Claude Code" });
    expect(await screen.findByText(buttonNamed("Draft commit message"))).toBeTruthy();
    expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Summary" }).value).toBe("Say hello");
  });

  it("force pushes with the upstream commit shown when Force push was chosen", async () => {
    const shown = "a".repeat(40);
    act(() => workspace.selectWorktree("/clean"));  // nothing staged there
    branchOf = async () => ({ ...sync("main", 1), behind: 1, rewritten: true, upstreamCommit: shown });
    render(<ChangesPanel />);
    await waitFor(() => expect(document.querySelector('[data-sync-action="forcePush"]')).toBeTruthy());
    fireEvent.click(document.querySelector('[data-sync-action="forcePush"]')!);
    // The remote moves on while the confirmation is open and the panel reads it.
    branchOf = async () => ({ ...sync("main", 1), behind: 2, rewritten: false, upstreamCommit: "b".repeat(40) });
    act(() => {
      window.dispatchEvent(new Event("focus"));
    });
    await waitFor(() => expect(document.querySelector('[data-sync-action="sync"]')).toBeTruthy());
    fireEvent.click(screen.getByText(buttonNamed("Force push")));
    await waitFor(() => expect(forcePushes).toEqual([{ worktreePath: "/clean", upstreamCommit: shown }]));
  });

  it("drops a discard asked in one worktree when another is shown, though it has the same file", async () => {
    const discards: unknown[] = [];
    setInvoke(async (command, args) => {
      if (command === "discard_changes") {
        discards.push(args);
        return null;
      }
      return command === "refresh_changes" ? null : installed(command, args);
    });
    const changed = (worktreePath: string) => act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({
      worktreePath, version: 1, git: false,
      files: [{ path: "src/main.c", originalPath: null, staged: null, unstaged: "modified", stagedLines: null, unstagedLines: { added: 2, removed: 1 } }],
    })));
    act(() => workspace.selectWorktree("/a"));
    render(<ChangesPanel />);
    await waitFor(() => expect(listeners.get("worktree-changes-changed")?.length).toBeTruthy());
    changed("/a");
    fireEvent.click(await screen.findByText(buttonNamed("Discard src/main.c")));
    expect(screen.getByRole("dialog").textContent).toContain("src/main.c");

    // The selection moves on (the worktree was removed elsewhere, a terminal opened in another).
    act(() => workspace.selectWorktree("/b"));
    changed("/b");
    await screen.findByText(buttonNamed("Discard src/main.c"));
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => workspace.selectWorktree("/a"));
    await screen.findByText(buttonNamed("Discard src/main.c"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(discards).toEqual([]);
  });

  it("discards every unstaged change from the group's menu, once confirmed", async () => {
    const discards: unknown[] = [];
    setInvoke(async (command, args) => {
      if (command === "discard_changes") {
        discards.push(args);
        return null;
      }
      return command === "refresh_changes" ? null : installed(command, args);
    });
    render(<ChangesPanel />);
    await waitFor(() => expect(listeners.get("worktree-changes-changed")?.length).toBeTruthy());
    act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({
      // Newer than any the other tests sent for this worktree.
      worktreePath: "/w", version: 100, git: false,
      files: ["a.c", "b.c"].map((path) => ({ path, originalPath: null, staged: null, unstaged: "modified", stagedLines: null, unstagedLines: { added: 1, removed: 0 } })),
    })));
    await screen.findByText(buttonNamed("Discard a.c"));
    // Rare and losing work, it is not one click away.
    expect(screen.queryByText("Discard all")).toBeNull();
    fireEvent.click(screen.getByText(buttonNamed("More actions on the changes")));
    fireEvent.click(screen.getByRole("menuitem", { name: "Discard all" }));
    expect(screen.getByRole("dialog").textContent).toContain("2 files");
    fireEvent.click(screen.getByText(buttonNamed("Discard")));
    await waitFor(() => expect(discards).toHaveLength(1));
    expect(discards[0]).toEqual({ worktreePath: "/w", relativePaths: ["a.c", "b.c"] });
  });

  it("opens the diff's dialog with the click and fills it when the texts come; one closed meanwhile stays closed", async () => {
    const answers: (() => void)[] = [];
    setInvoke(async (command, args) => {
      if (command !== "read_drawn_diff") return command === "refresh_changes" ? null : installed(command, args);
      await new Promise<void>((resolve) => answers.push(resolve));
      return {
        hasOriginal: true,
        hasModified: true,
        pieces: [
          { originalLine: 1, modifiedLine: 1, changed: true, folded: 0, original: ["colour = red"], modified: ["colour = blue"] },
          { originalLine: 2, modifiedLine: 2, changed: false, folded: 0, original: [""], modified: [""] },
        ],
      };
    });
    render(<ChangesPanel />);
    await waitFor(() => expect(listeners.get("worktree-changes-changed")?.length).toBeTruthy());
    act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({
      worktreePath: "/w", version: 101, git: false,
      files: [{ path: "a.c", originalPath: null, staged: null, unstaged: "modified", stagedLines: null, unstagedLines: { added: 1, removed: 1 } }],
    })));
    fireEvent.click(await screen.findByText("a.c"));
    let dialog = screen.getByRole("dialog");
    expect(dialog.textContent).toContain("Loading the diff…");
    fireEvent.click(screen.getByText(buttonNamed("Close")));
    expect(screen.queryByRole("dialog")).toBeNull();
    await act(async () => answers[0]());
    expect(screen.queryByRole("dialog")).toBeNull();

    fireEvent.click(screen.getByText("a.c"));
    await act(async () => answers[1]());
    dialog = screen.getByRole("dialog");
    await waitFor(() => expect(dialog.querySelector(".cm-merge-b .cm-changedText")?.textContent).toBe("blue"), { timeout: 10_000 });
    expect(dialog.textContent).not.toContain("Loading the diff…");
  });

  it("says when the branch state could not be read instead of showing a detached HEAD", async () => {
    branchOf = async () => {
      throw { kind: "backgroundTask", message: "background task failed: reading the remotes" };
    };
    render(<ChangesPanel />);
    expect((await screen.findByRole("alert")).textContent).toBe("Could not read the branch: background task failed: reading the remotes");
    expect(screen.queryByText("detached HEAD")).toBeNull();
  });

  it("says why Commit cannot run before it is pressed, and shows a clean worktree as nothing to commit", async () => {
    const file = (staged: boolean) => ({ path: "a.c", originalPath: null, staged: staged ? "modified" : null,
      unstaged: staged ? null : "modified", stagedLines: null, unstagedLines: null });
    act(() => workspace.selectWorktree("/why"));
    render(<ChangesPanel />);
    await waitFor(() => expect(listeners.get("worktree-changes-changed")?.length).toBeTruthy());
    const commit = () => document.querySelector<HTMLButtonElement>('[data-sync-action="commit"]')!;
    const reason = () => document.querySelector("[data-commit-blocked]")?.textContent ?? null;
    const show = (version: number, files: unknown[]) => act(() => listeners.get("worktree-changes-changed")?.forEach((h) =>
      h({ worktreePath: "/why", version, git: false, files })));

    // Clean: one line instead of the empty groups and their buttons.
    expect((await screen.findByText("Nothing to commit")).id).toBe(commit().getAttribute("aria-describedby"));
    expect(screen.queryByText(buttonNamed("Stage all"))).toBeNull();
    expect(screen.queryByText("Staged")).toBeNull();
    expect(commit().disabled).toBe(true);

    const cases: [string, unknown[], string, string | null][] = [
      ["changed, nothing staged", [file(false)], "", "Stage a change to commit it."],
      ["staged, no summary", [file(true)], "  ", "Write a summary to commit."],
      ["staged, with a summary", [file(true)], "Fix it", null],
    ];
    let version = 1;
    for (const [what, files, summary, why] of cases) {
      show(version++, files);
      fireEvent.input(screen.getByLabelText("Summary"), { target: { value: summary } });
      await waitFor(() => expect(screen.queryByText("Nothing to commit")).toBeNull());
      expect([what, reason(), commit().disabled], what).toEqual([what, why, why !== null]);
      if (why) expect(commit().getAttribute("aria-describedby")).toBe("commit-blocked");
    }
  });

  it("commits from Ctrl+Enter in the message, and only when Commit could run", async () => {
    const commits: unknown[] = [];
    setInvoke(async (command, args) => {
      if (command === "commit_changes") {
        commits.push(args);
        return null;
      }
      return installed(command, args);
    });
    act(() => workspace.selectWorktree("/keys"));
    render(<ChangesPanel />);
    await waitFor(() => expect(listeners.get("worktree-changes-changed")?.length).toBeTruthy());
    act(() => listeners.get("worktree-changes-changed")?.forEach((h) => h({ worktreePath: "/keys", version: 1, git: false,
      files: [{ path: "k.c", originalPath: null, staged: "added", unstaged: null, stagedLines: null, unstagedLines: null }] })));
    expect(await screen.findByText(buttonNamed("Unstage k.c"))).toBeTruthy();
    const summary = screen.getByLabelText("Summary");
    fireEvent.keyDown(summary, { key: "Enter", ctrlKey: true });  // no summary yet
    fireEvent.input(summary, { target: { value: "Say more" } });
    fireEvent.keyDown(summary, { key: "Enter" });
    fireEvent.keyDown(summary, { key: "Enter", ctrlKey: true, shiftKey: true });
    expect(commits).toEqual([]);
    fireEvent.keyDown(summary, { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(commits).toHaveLength(1));
    expect(commits[0]).toMatchObject({ worktreePath: "/keys", summary: "Say more", amend: false });
    // From the description too, once a new summary is written.
    await waitFor(() => expect((summary as HTMLInputElement).value).toBe(""));
    fireEvent.input(summary, { target: { value: "Again" } });
    fireEvent.keyDown(screen.getByLabelText("Description"), { key: "Enter", ctrlKey: true });
    await waitFor(() => expect(commits).toHaveLength(2));
  });
});
