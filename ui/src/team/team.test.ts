// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TeamMember, TeamSnapshot } from "../ipc/generated";
import { dependencyRoles, parentChoices, teamTree } from "./team_tree";
import { dependencyChoices, workerSummary } from "./team_views";

function member(id: string, parentId: string | null, extra: Partial<TeamMember> = {}): TeamMember {
  return {
    id, worktree: "/w", kind: "agent", role: id.toUpperCase(), harness: null, botId: null, parentId,
    orchestrator: false, task: "", acceptance: "", taskState: null, dependsOn: [], dispatchState: null,
    executionWorktree: null, sessionId: null, expanded: false, workerState: null, lastMessage: null, ...extra,
  };
}

const snapshot = (members: TeamMember[]): TeamSnapshot => ({ members, pairs: [], notes: [], noteLinks: [] });

describe("team tree", () => {
  it("puts members under their orchestrator, keeps other worktrees out and cuts loops", () => {
    const s = snapshot([
      member("lead", null, { orchestrator: true }),
      member("a", "lead", { orchestrator: true }),
      member("b", "a"),
      member("far", null, { worktree: "/other" }),
      member("orphan", "far"),
      member("x", "y"),
      member("y", "x"),
    ]);
    const tree = teamTree(s, "/w");
    const shape = (n: ReturnType<typeof teamTree>[number]): unknown => [n.member.id, n.children.map(shape)];
    expect(tree.map(shape)).toEqual([["lead", [["a", [["b", []]]]]], ["orphan", []]]);
  });

  it("offers only orchestrators of the worktree that are not the member or below it", () => {
    const s = snapshot([
      member("lead", null, { orchestrator: true }),
      member("a", "lead", { orchestrator: true }),
      member("b", "a", { orchestrator: true }),
      member("other", null, { orchestrator: true, worktree: "/other" }),
      member("plain", null),
    ]);
    expect(parentChoices(s, s.members[1]).map((m) => m.id)).toEqual(["lead"]);
    expect(parentChoices(s, s.members[4]).map((m) => m.id)).toEqual(["lead", "a", "b"]);
  });

  it("names dependencies by role, an unknown one by its id", () => {
    const s = snapshot([member("a", null), member("b", null, { dependsOn: ["a", "gone"] })]);
    expect(dependencyRoles(s, s.members[1])).toEqual(["A", "gone"]);
  });

  it("counts the workers that started, by the state they show", () => {
    const s = snapshot([
      member("a", null, { workerState: "running" }), member("b", null, { workerState: "done" }),
      member("c", null, { workerState: "running" }), member("d", null),
    ]);
    expect(workerSummary(s.members)).toBe("2 running, 1 done");
    expect(workerSummary([member("x", null)])).toBe("");
  });

  it("lets a task wait only for other tasks of its worktree", () => {
    const s = snapshot([
      member("lead", null, { orchestrator: true }), member("a", "lead"), member("b", "lead"),
      member("far", "lead", { worktree: "/other" }),
    ]);
    expect(dependencyChoices(s.members, s.members[1]).map((m) => m.id)).toEqual(["b"]);
  });
});
