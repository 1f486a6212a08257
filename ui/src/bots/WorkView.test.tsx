import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import type { BotWorkItem, WorkerRow } from "./work_api";
import { WorkView } from "./WorkView";

const item = (over: Partial<BotWorkItem>): BotWorkItem => ({
  id: "w1", memberId: "m1", role: "parser", task: "Write the parser", acceptance: "tests pass",
  teamWorktree: "/work/tree", executionWorktree: "/work/task-1", sessionId: null, origin: null,
  status: "working", dependsOn: [], reports: [], ...over,
});
const worker = (over: Partial<WorkerRow>): WorkerRow => ({
  memberId: "m1", role: "parser", task: "Write the parser", taskState: "running", harness: "claude",
  worktreePath: "/work/task-1", sessionId: "term-1", dispatchState: "running", running: true, agentStatus: "working", ...over,
});

let work: BotWorkItem[] | (() => never);
let workers: WorkerRow[];
const asked: [string, Record<string, unknown>][] = [];

beforeEach(() => {
  asked.length = 0;
  workers = [];
  setBridge(async (command, args) => {
    asked.push([command, args]);
    if (command === "bots_work") return typeof work === "function" ? work() : work;
    if (command === "bots_workers") return workers;
    throw new Error(`unexpected ${command}`);
  });
});
afterEach(cleanup);

describe("work tab", () => {
  it("shows each task with its status, where it runs and its reports, and how many workers run", async () => {
    work = [
      item({ reports: [{ id: "r1", kind: "noReport", body: "Half the grammar is in.", createdAt: 5, hasChanges: false }] }),
      item({ id: "w2", memberId: "m2", role: "docs", task: "Document it", acceptance: "", status: "waiting", executionWorktree: "/work/tree" }),
    ];
    workers = [worker({}), worker({ memberId: "m3", running: false, dispatchState: "stopped" })];
    render(<WorkView bot="ana" />);
    await waitFor(() => expect(screen.getByText("In progress")).toBeTruthy());
    expect(screen.getByText("Waiting for dependencies")).toBeTruthy();
    expect(screen.getByText("Done when: tests pass")).toBeTruthy();
    expect(screen.getByText("/work/task-1")).toBeTruthy();
    expect(screen.getByRole("list", { name: "Reports of parser" }).textContent).toBe("Half the grammar is in.");
    expect(screen.getByRole("status").textContent).toBe("1 worker running of 2 started");
    expect(asked).toEqual([["bots_work", { bot: "ana", origin: null }], ["bots_workers", { id: "ana" }]]);
  });

  it("says when there is no work, shows a failure in place and reads again on Refresh", async () => {
    work = () => { throw { kind: "orchestration", message: "the team store is locked" }; };
    render(<WorkView bot="ana" />);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("the team store is locked"));
    work = [];
    fireEvent.click(screen.getByRole("button", { name: "Refresh" }));
    await waitFor(() => expect(screen.getByText("This bot has not delegated any work yet.")).toBeTruthy());
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
