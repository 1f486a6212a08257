// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { Discussion, PullRequest, PullRequestCheck } from "../ipc/generated";
import { IpcRequestError } from "../ipc/ipc-result";
import type { PrCommands } from "./pr_api";
import {
  ageText, badge, canAutoMerge, canMergeNow, checksSummary, conversation, createErrorText, fixChecksPrompt,
  isActionsJobLink, isValidOwner, isValidRepoName, lookupErrorText, needsClamp, offeredMethods, orderChecks, patchLines,
  statusSentence, summaryLine,
} from "./pr_logic";
import { createPrStore } from "./pr_store";

const pr = (over: Partial<PullRequest> = {}): PullRequest => ({
  number: 42, title: "Sign in with a passkey", url: "https://github.com/acme/rocket/pull/42", state: "open",
  isDraft: false, review: null, headBranch: "feature/login", headSha: "abc", baseBranch: "main",
  mergeState: "clean", autoMerge: false, checks: [], ...over,
});
const check = (name: string, state: PullRequestCheck["state"], detailsUrl: string | null = null): PullRequestCheck =>
  ({ name, state, detailsUrl });

describe("pull request view rules", () => {
  it("badges, summary and merge sentences by state", () => {
    expect([badge(pr()), badge(pr({ isDraft: true })), badge(pr({ state: "closed" })), badge(pr({ state: "merged" }))])
      .toEqual(["Open", "Draft", "Closed", "Merged"]);
    expect(summaryLine(undefined)).toBeNull();
    expect(summaryLine(null)).toBe("No pull request");
    expect(summaryLine(pr({ isDraft: true }))).toBe("#42 · Draft");
    expect(statusSentence(pr({ mergeState: "blocked" }))).toEqual({
      text: "Merging into main is blocked: requirements are unmet or the branch needs an update.", error: true });
    expect(statusSentence(pr({ mergeState: "conflicting" }))).toEqual({ text: "Has conflicts with main", error: true });
    expect(statusSentence(pr({ mergeState: "unknown" }))?.text).toBe("Merging into main");
    expect(statusSentence(pr({ isDraft: true }))).toBeNull();
  });

  it("merging now and auto-merge by merge state", () => {
    const rows: [PullRequest["mergeState"], boolean, boolean][] = [
      ["clean", true, false], ["blocked", false, true], ["conflicting", false, false], ["unstable", true, true],
      ["unknown", true, false],
    ];
    for (const [mergeState, now, auto] of rows) {
      expect([canMergeNow(pr({ mergeState })), canAutoMerge(pr({ mergeState }))]).toEqual([now, auto]);
    }
    expect(canMergeNow(pr({ isDraft: true }))).toBe(false);
    expect(offeredMethods("failed")).toEqual(["squash"]);
    expect(offeredMethods(["merge", "rebase"])).toEqual(["merge", "rebase"]);
  });

  it("counts, orders and links checks", () => {
    const checks = [check("b", "passed"), check("z", "failed"), check("a", "skipped"), check("c", "pending"), check("a", "failed")];
    expect(checksSummary(checks)).toEqual({ text: "1 passed · 2 failed · 1 pending", tone: "error" });
    expect(checksSummary([check("x", "passed"), check("y", "skipped")]).tone).toBe("success");
    expect(checksSummary([check("x", "pending")]).tone).toBe("muted");
    expect(checksSummary([])).toEqual({ text: "None", tone: "muted" });
    expect(orderChecks(checks).map((c) => `${c.state}:${c.name}`)).toEqual(
      ["failed:a", "failed:z", "pending:c", "passed:b", "skipped:a"]);
    expect(isActionsJobLink("https://github.com/a/b/actions/runs/12/job/34")).toBe(true);
    expect(isActionsJobLink("https://circleci.com/gh/a/b/77")).toBe(false);
    expect(isActionsJobLink("http://github.com/a/b/actions/runs/12/job/34")).toBe(false);
    expect(isActionsJobLink(null)).toBe(false);
  });

  it("puts comments and reviews in time order, comments first on a tie", () => {
    const d: Discussion = {
      comments: [
        { id: "c1", author: "a", body: "late", createdAt: "2024-05-02T12:00:00Z", url: "" },
        { id: "c2", author: "b", body: "tie", createdAt: "2024-05-02T11:00:00Z", url: "" },
        { id: "c3", author: "c", body: "bad stamp", createdAt: "soon", url: "" },
      ],
      reviews: [{ author: "r", verdict: "approved", body: "", submittedAt: "2024-05-02T11:00:00.500Z" }],
      threads: [],
    };
    expect(conversation(d).map((i) => (i.kind === "comment" ? i.comment.id : i.review.author))).toEqual(["c3", "c2", "r", "c1"]);
    const read = Date.parse("2024-05-02T12:00:00Z");
    expect(["2024-05-02T11:59:30Z", "2024-05-02T11:55:00Z", "2024-05-02T09:00:00Z", "2024-04-30T12:00:00Z", "2024-03-01T10:00:00Z"]
      .map((s) => ageText(s, read))).toEqual(["just now", "5 min ago", "3 h ago", "2 d ago", "2024-03-01"]);
    expect(needsClamp("x".repeat(320))).toBe(false);
    expect(needsClamp("x".repeat(321))).toBe(true);
    expect(needsClamp("1\n2\n3\n4\n5\n6\n7\n8\n9")).toBe(true);
  });

  it("numbers patch lines from their hunk headers", () => {
    const lines = patchLines("diff note\n@@ -10,3 +20,4 @@ fn\n ctx\n-old\n+new\n+more\n\\ No newline at end of file\n@@ -50 +60 @@\n x\n");
    expect(lines.map((l) => [l.kind, l.oldLine, l.newLine])).toEqual([
      ["note", null, null], ["hunk", null, null], ["context", 10, 20], ["removed", 11, null], ["added", null, 21],
      ["added", null, 22], ["note", null, null], ["hunk", null, null], ["context", 50, 60],
    ]);
  });

  it("error texts by kind and the name rules of the remote dialog", () => {
    expect(lookupErrorText("ghNoRemote", "x")).toBe("This repository has no GitHub remote.");
    expect(lookupErrorText("pullRequest", "gh failed: boom")).toBe("gh failed: boom");
    expect(lookupErrorText("git", "x")).toBe("Something went wrong while reading the pull request.");
    expect(createErrorText("noDifference", "x", false)).toBe("This branch has no commits beyond its base.");
    expect(createErrorText("commitDraft", "Codex failed: x", true)).toBe("Could not generate the text: Codex failed: x");
    expect(createErrorText("gitHub", "gh failed: x", false)).toBe("Could not create the pull request: gh failed: x");
    expect(["a", "z".repeat(39), "a--b"].map(isValidOwner)).toEqual([true, true, true]);
    expect(["", "-a", "a-", "z".repeat(40), "a_b"].map(isValidOwner)).toEqual([false, false, false, false, false]);
    expect(["...", "a.b-c_d", "r".repeat(100)].map(isValidRepoName)).toEqual([true, true, true]);
    expect(["", ".", "..", "a b", "café", "r".repeat(101)].map(isValidRepoName)).toEqual([false, false, false, false, false, false]);
  });
});

describe("fix broken checks", () => {
  it("builds the four-part prompt from the failed checks", () => {
    const p = pr({ checks: [check("CI / build", "failed", "https://github.com/a/b/actions/runs/1/job/2"), check("ok", "passed"), check("lint", "failed")] });
    expect(fixChecksPrompt(p, "feature/login")).toBe(
      'Pull request #42 "Sign in with a passkey" (branch feature/login) has failing checks. Find out why they fail and fix the code.\n\n' +
      "Rules:\n- Work only in this worktree.\n- Do not bypass hooks (no --no-verify) and do not turn checks off.\n" +
      "- Do not commit, push or open a pull request. Fix the files, then say what you changed.\n\n" +
      "The log of a failing GitHub Actions job can be read with `gh run view --job <job id> --log-failed`, where the job id is the number after /job/ in the link.\n\n" +
      "Failing checks:\n- CI / build: https://github.com/a/b/actions/runs/1/job/2\n- lint");
  });
});

describe("pull request store", () => {
  it("keeps entries per worktree and a failure's kind", async () => {
    let answer: () => Promise<PullRequest | null> = async () => pr();
    const api = { getPullRequest: () => answer() } as unknown as PrCommands;
    const store = createPrStore(api);
    await store.loadPullRequest("/w/a");
    answer = async () => { throw new IpcRequestError({ kind: "ghNotLoggedIn", message: "the GitHub CLI is not logged in" }); };
    await store.loadPullRequest("/w/b");
    expect(store.store.get().pulls["/w/a"]).toEqual({ status: "ready", value: pr() });
    expect(store.store.get().pulls["/w/b"]).toEqual({ status: "error", error: { kind: "ghNotLoggedIn", message: "the GitHub CLI is not logged in" } });
    answer = async () => { throw new Error("plain"); };
    await store.loadPullRequest("/w/a");
    expect(store.store.get().pulls["/w/a"]).toEqual({ status: "error", error: { kind: "internal", message: "plain" } });

    store.setDraft("/w/a", { title: "Mine" });
    expect(store.draftOf("/w/a")).toEqual({ base: null, title: "Mine", body: "", draft: false });
    expect(store.draftOf("/w/b").title).toBeNull();
    store.clearDraft("/w/a");
    expect(store.draftOf("/w/a").title).toBeNull();
  });
});
