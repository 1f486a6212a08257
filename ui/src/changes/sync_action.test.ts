// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { BranchSync, ChangedFile } from "./changes_api";
import { commitBlocked, groupFiles, sameFiles, syncAction } from "./sync_action";

const base: BranchSync = {
  branch: "main", upstream: "origin/main", ahead: 0, behind: 0, remote: "origin", rewritten: false, upstreamCommit: "c".repeat(40),
};

describe("syncAction", () => {
  it.each([
    [{}, 0, false, "commit"],
    [{ ahead: 2 }, 1, false, "commit"],
    [{ ahead: 2 }, 0, true, "commit"],
    [{ branch: null, ahead: 1 }, 0, false, "commit"],
    [{ remote: null, upstream: null }, 0, false, "commit"],
    [{ upstream: null }, 0, false, "publish"],
    [{ ahead: 1, behind: 1, rewritten: true }, 0, false, "forcePush"],
    [{ ahead: 1, behind: 1 }, 0, false, "sync"],
    [{ behind: 3 }, 0, false, "pull"],
    [{ ahead: 3 }, 0, false, "push"],
  ] as const)("%o with %i staged, amending %s: %s", (over, staged, amending, action) => {
    expect(syncAction({ ...base, ...over }, staged, amending)).toBe(action);
  });
  it("commits without a sync state", () => expect(syncAction(null, 0, false)).toBe("commit"));
});

describe("groupFiles", () => {
  const file = (path: string, staged: ChangedFile["staged"], unstaged: ChangedFile["unstaged"]): ChangedFile => ({
    path, originalPath: null, staged, unstaged, stagedLines: null, unstagedLines: null,
  });
  it("lists a half-staged file in both groups and conflicts apart", () => {
    const g = groupFiles([file("a", "modified", "modified"), file("b", null, "untracked"), file("c", null, "conflicted")]);
    expect(g.staged.map((f) => f.path)).toEqual(["a"]);
    expect(g.changes.map((f) => f.path)).toEqual(["a"]);
    expect(g.untracked.map((f) => f.path)).toEqual(["b"]);
    expect(g.conflicts.map((f) => f.path)).toEqual(["c"]);
  });
});

describe("sameFiles", () => {
  const a: ChangedFile = { path: "a", originalPath: null, staged: "modified", unstaged: null, stagedLines: { added: 1, removed: 0 }, unstagedLines: null };
  const b: ChangedFile = { path: "b", originalPath: "old", staged: "renamed", unstaged: "modified", stagedLines: null, unstagedLines: { added: 2, removed: 3 } };
  it.each([
    ["a copy of the same list", [{ ...a }, { ...b, unstagedLines: { added: 2, removed: 3 } }], true],
    ["another line count", [a, { ...b, unstagedLines: { added: 2, removed: 4 } }], false],
    ["counts that appeared", [{ ...a, stagedLines: null }, b], false],
    ["another kind", [a, { ...b, unstaged: "deleted" as const }], false],
    ["another order", [b, a], false],
    ["a file less", [a], false],
  ])("%s: %s", (_, other, same) => {
    expect(sameFiles([a, b], other as ChangedFile[])).toBe(same);
  });
});

describe("commitBlocked", () => {
  // An amend rewords the last commit: it needs a summary, not a staged change.
  it.each([
    [true, 0, false, "Fix", "Nothing to commit"],
    [false, 0, false, "Fix", "Stage a change to commit it."],
    [false, 2, false, " ", "Write a summary to commit."],
    [false, 2, false, "Fix", null],
    [true, 0, true, "Reworded", null],
    [true, 0, true, "", "Write a summary to commit."],
  ])("clean %s, %s staged, amending %s, summary %j: %s", (clean, staged, amending, summary, why) => {
    expect(commitBlocked(clean, staged, amending, summary)).toBe(why);
  });
});
