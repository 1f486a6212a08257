// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ChangedFile, WorktreeChangesChanged } from "../ipc/generated";
import { createChangesWatch } from "./changes_watch";

const file = (path: string): ChangedFile => ({
  path, originalPath: null, staged: "modified", unstaged: null, stagedLines: { added: 1, removed: 0 }, unstagedLines: null,
});
const payload = (worktreePath: string, version: number, files: ChangedFile[]): WorktreeChangesChanged =>
  ({ worktreePath, version, files, git: false });

// A backend that holds one watch as the desktop does: a second watch of the
// same path answers null, and a refresh sends a new version as an event.
function backend() {
  let watched: string | null = null;
  let version = 0;
  const calls: string[] = [];
  const events: WorktreeChangesChanged[] = [];
  return {
    calls, events,
    async watch(path: string | null) {
      calls.push(`watch ${path}`);
      if (path === watched) return null;
      watched = path;
      return path ? payload(path, ++version, [file("README.md")]) : null;
    },
    async refresh(path: string) {
      calls.push(`refresh ${path}`);
      events.push(payload(path, ++version, [file("README.md")]));
    },
  };
}

describe("changes watch", () => {
  it("asks for a version when the backend already watches a worktree this page has no list for", async () => {
    const desktop = backend();
    await createChangesWatch(desktop).show("/w");  // the page before a reload
    const reloaded = createChangesWatch(desktop);
    await reloaded.show("/w");
    expect(desktop.calls).toEqual(["watch /w", "watch /w", "refresh /w"]);
    reloaded.apply(desktop.events[0]);
    expect(reloaded.files.get()["/w"].map((f) => f.path)).toEqual(["README.md"]);
    // A panel mounted again finds the list and asks for nothing more.
    await reloaded.show("/w");
    expect(desktop.calls.slice(3)).toEqual(["watch /w"]);
  });

  it("skips a watch overtaken before it started and keeps only newer versions", async () => {
    const desktop = backend();
    const watch = createChangesWatch(desktop);
    await watch.show("/a");
    // Both wait behind the running one; by the time they start, /c is wanted.
    await Promise.all([watch.show("/b"), watch.show("/c")]);
    expect(desktop.calls).toEqual(["watch /a", "watch /c"]);

    const held = watch.files.get()["/c"];
    expect(watch.apply(payload("/c", 9, [file("README.md")]))).toBe(true);
    expect(watch.files.get()["/c"]).toBe(held);  // same list, same array
    expect(watch.apply(payload("/c", 5, []))).toBe(false);
    expect(watch.files.get()["/c"]).toBe(held);
    expect(watch.apply(payload("/c", 10, []))).toBe(true);
    expect(watch.files.get()["/c"]).toEqual([]);
  });
});
