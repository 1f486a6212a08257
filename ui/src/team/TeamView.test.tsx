import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { catalogStore } from "../agents/agent_catalog";
import type { AgentEntry, HarnessId, QueryView, TeamMember, TeamSnapshot, TerminalPreset, TurnChanges } from "../ipc/generated";
import { setInvoke } from "../ipc/invoke";
import { eventHandlers } from "../main_window/event_handlers";
import { endCapture, recordCapture, sentMarks } from "../performance/probe_test_kit";
import { workspace } from "../projects/instance";
import { setSessions } from "../terminal/sessions";
import type { TerminalInfo } from "../terminal/terminal_api";
import { toastStore } from "../toasts/toasts";
import { TeamView } from "./TeamView";
import { buttonNamed, dialogTitled } from "../test_queries";

function member(id: string, parentId: string | null, extra: Partial<TeamMember> = {}): TeamMember {
  return {
    id, worktree: "/w", kind: "agent", role: id, harness: null, botId: null, parentId,
    orchestrator: false, task: "", acceptance: "", taskState: null, dependsOn: [], dispatchState: null,
    executionWorktree: null, sessionId: null, expanded: true, workerState: null, lastMessage: null, ...extra,
  };
}

const preset = (harness: HarnessId | null, label: string): TerminalPreset =>
  ({ id: harness ?? "shell", label, command: harness, yolo: null, harness, kind: harness ? "agent" : "shell" });
const entry = (harness: HarnessId, on: boolean): AgentEntry =>
  ({ harness, found: true, hooks: { state: on ? "installed" : "notInstalled", configPath: "/c", events: [] } });

let snapshot: TeamSnapshot;
let queries: QueryView[];
const kept: Record<string, TurnChanges> = {};
const calls: string[] = [];
const saves: Array<[string | null, string]> = [];
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
// Answers a test gives in place of the usual ones; a thrown value is the command's failure.
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
const refused = (message: string) => () => { throw { kind: "teamRefused", message }; };
const sentArgs = (command: string) => sent.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  toastStore.set([]);
  calls.length = 0;
  saves.length = 0;
  sent.length = 0;
  answers = {};
  catalogStore.set({ kind: "idle", entries: [], presets: [] });
  snapshot = {
    members: [
      member("Lead", null, { orchestrator: true }),
      member("Worker", "Lead", {
        task: "Fix the login", acceptance: "the tests pass", taskState: "running", dispatchState: "running",
        workerState: "running", lastMessage: { id: "r1", kind: "done", body: "fixed", createdAt: 5 },
      }),
      member("Helper", "Lead", { taskState: "pending", dependsOn: ["Worker"], lastMessage: { id: "r2", kind: "noReport", body: "…", createdAt: 6 } }),
    ],
    pairs: [], notes: [{ worktree: "/w", name: "Plan", body: "first" }], noteLinks: [],
  };
  queries = [{
    query: {
      id: "q1", worktree: "/w", askerId: "Lead", targetId: "Worker", state: "waiting", question: "Which branch?",
      answer: null, reportAsked: false, createdAt: 3, answeredAt: null,
    },
    display: "needsYou",
  }];
  kept.r1 = { startedAt: 1, endedAt: 2, shared: false, truncated: false,
    files: [{ path: "src/login.ts", originalPath: null, kind: "modified" }, { path: "b.ts", originalPath: "a.ts", kind: "added" }] };
  setInvoke(async (command, args) => {
    calls.push(command);
    sent.push({ command, args: args as Record<string, unknown> });
    const answer = answers[command];
    if (answer) return answer(args as Record<string, unknown>);
    switch (command) {
      case "team_snapshot": return structuredClone(snapshot);
      case "team_queries": return (args as { worktree: string }).worktree === "/w" ? structuredClone(queries) : [];
      case "team_turn_changes": return kept[(args as { messageId: string }).messageId] ?? null;
      case "team_note_save": {
        const { expected, content } = args as { expected: string | null; content: string };
        saves.push([expected, content]);
        const note = snapshot.notes[0];
        if (expected !== note.body) return false;
        note.body = content;
        return true;
      }
      case "agent_catalog": return [entry("claude", false), entry("codex", true)];
      case "agent_presets": return [preset(null, "Shell"), preset("claude", "Claude Code"), preset("codex", "Codex")];
      case "agent_launch_line": return `${(args as { harness: string }).harness} --yolo`;
      default: return null;
    }
  });
  workspace.selectWorktree("/w");
});
afterEach(cleanup);

// A person opens a row's "…" menu and picks the item.
function choose(menu: string, item: string, role: "menuitem" | "menuitemcheckbox" | "menuitemradio" = "menuitem") {
  fireEvent.click(screen.getByRole("button", { name: menu }));
  fireEvent.click(screen.getByRole(role, { name: item }));
}

// The Add member button opens the dialog the member is added in.
async function openAddMember() {
  fireEvent.click(await screen.findByText(buttonNamed("Add member")));
  return dialogTitled("New member");
}

describe("team view", () => {
  it("shows questions, tasks with what they wait for, and the workers", async () => {
    render(<TeamView />);
    const question = await screen.findByText("Which branch?");
    const row = question.closest("li")!;
    expect(row.textContent).toContain("Lead asked Worker");
    expect(within(row).getByText("waiting for you")).toBeTruthy();
    const helper = document.querySelector('[data-member-role="Helper"]')!;
    expect(helper.textContent).toContain("Waits for: Worker");
    expect(screen.getByText("Workers: 1 running")).toBeTruthy();

    // An answer arrives: the view reads again on "team-changed".
    queries[0] = { ...queries[0], query: { ...queries[0].query, state: "answered", answer: "main" }, display: "answered" };
    eventHandlers["team-changed"]?.({});
    expect(await screen.findByText("main")).toBeTruthy();
    expect(screen.getByText("answered")).toBeTruthy();
  });

  it("names each agent's row as its tab and shows its status, an ended one as ended", async () => {
    const session = (id: string, extra: Partial<TerminalInfo>): TerminalInfo => ({
      id, worktreePath: "/w", command: "claude", shell: "/bin/bash", running: true, hibernated: false, exitCode: null,
      startedAt: 1, harness: "claude", agentStatus: "idle", restorable: false, title: null, ...extra,
    });
    setSessions([
      session("s1", { title: "Fix the login", agentStatus: "working" }),
      session("s2", { title: "Review the docs", agentStatus: "needsYou" }),
      session("s3", {}),
      session("s4", { title: "Old work", running: false, agentStatus: null }),
      session("s6", { title: "Left work", harness: null, agentStatus: null, shell: "bash" }),
    ]);
    const ids = ["s1", "s2", "s3", "s4", "s5", "s6"];
    snapshot.members = ids.map((id) => member(`m-${id}`, null, { role: "Claude Code", harness: "claude", sessionId: id }));
    render(<TeamView />);
    await waitFor(() => expect(screen.getAllByText("Claude Code")).toHaveLength(6));
    const rows = ids.map((id) => document.querySelector(`[data-member-id="m-${id}"]`)!);
    const said = rows.map((r) => [...r.querySelector(".team-member-head")!.querySelectorAll(".team-terminal, .agent-badge, .team-terminal-state")]
      .map((e) => e.textContent));
    expect(said).toEqual([["Fix the login", "Working"], ["Review the docs", "Needs you"], ["claude", "idle"], ["Old work", "ended"], ["ended"],
      ["bash", "agent exited"]]);
    expect(rows.map((r) => r.hasAttribute("data-ended"))).toEqual([false, false, false, true, true, false]);
    setSessions([]);
  });

  it("keeps a member to one row, its actions behind its menu", async () => {
    render(<TeamView />);
    const worker = (await screen.findByText("Fix the login")).closest("[data-member-role]") as HTMLElement;
    const head = worker.querySelector(".team-member-head")!;
    expect([...head.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(["Actions for Worker"]);
    expect(head.querySelector("select, input")).toBeNull();

    fireEvent.click(screen.getByText(buttonNamed("Actions for Worker")));
    fireEvent.click(screen.getByText("Move under"));
    fireEvent.click(screen.getByRole("menuitemradio", { name: "No orchestrator" }));
    choose("Actions for Helper", "Orchestrator", "menuitemcheckbox");
    choose("Actions for Worker", "Dismiss");
    await waitFor(() => expect(sentArgs("team_dismiss_member")).toEqual([{ memberId: "Worker" }]));
    expect(sentArgs("team_set_parent")).toEqual([{ memberId: "Worker", parentId: null }]);
    expect(sentArgs("team_set_orchestrator")).toEqual([{ memberId: "Helper", orchestrator: true }]);
    // An orchestrator with members stays one.
    fireEvent.click(screen.getByText(buttonNamed("Actions for Lead")));
    expect((screen.getByRole("menuitemcheckbox", { name: "Orchestrator" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("takes one line for a worktree without a team, with adding a member as its action", async () => {
    snapshot.members = [];
    snapshot.notes = [];
    queries = [];
    render(<TeamView />);
    const view = await screen.findByRole("region", { name: "Team" });
    await waitFor(() => expect(within(view).getByText("No members in this worktree's team yet.")).toBeTruthy());
    expect(view.querySelectorAll("input, select, textarea, ul")).toHaveLength(0);
    expect([...view.querySelectorAll("button")].map((b) => b.textContent || b.getAttribute("aria-label")))
      .toEqual(["Add member", "Team actions"]);
  });

  it("reads a member's turn changes when asked, and says when none were kept", async () => {
    render(<TeamView />);
    const worker = (await screen.findByText("done: fixed")).closest(".team-last")! as HTMLElement;
    expect(calls).not.toContain("team_turn_changes");
    fireEvent.click(within(worker).getByText("Show changes"));
    expect(await within(worker).findByText("modified src/login.ts")).toBeTruthy();
    expect(within(worker).getByText("added b.ts (was a.ts)")).toBeTruthy();

    const helper = screen.getByText("noReport: …").closest(".team-last")! as HTMLElement;
    fireEvent.click(within(helper).getByText("Show changes"));
    expect(await within(helper).findByText("No changes were kept for this report.")).toBeTruthy();
  });

  it("saves an edited note only while it reads as it did, and keeps the text when it changed", async () => {
    render(<TeamView />);
    const note = (await screen.findByText("first")).closest("li")! as HTMLElement;
    choose("Actions for Plan", "Edit");
    snapshot.notes[0].body = "changed by an agent";
    fireEvent.change(within(note).getByLabelText("Text of Plan"), { target: { value: "mine" } });
    fireEvent.click(within(note).getByText("Save"));
    await waitFor(() => expect(toastStore.get().map((t) => t.title)).toContain(
      "This note changed while you were editing it. Your text is kept below."));
    expect((within(note).getByLabelText("Text of Plan") as HTMLTextAreaElement).value).toBe("mine");

    eventHandlers["team-changed"]?.({});
    expect(await within(note).findByText("changed by an agent")).toBeTruthy();
    fireEvent.click(within(note).getByText("Save"));
    await waitFor(() => expect(saves.at(-1)).toEqual(["changed by an agent", "mine"]));
    expect(saves[0]).toEqual(["first", "mine"]);
  });

  it("saves a task's text and what it waits for whole, or nothing of either", async () => {
    render(<TeamView />);
    await screen.findByText("Which branch?");
    const helper = document.querySelector('[data-member-role="Helper"]') as HTMLElement;
    const edit = () => {
      choose("Actions for Helper", "Edit task");
      fireEvent.change(within(helper).getByLabelText("Task of Helper"), { target: { value: "Write the docs" } });
      fireEvent.click(within(helper).getByLabelText("Worker", { selector: "input" }));
      fireEvent.click(within(helper).getByText("Save task"));
    };

    // A refused dependency change writes no text.
    answers.team_set_dependencies = refused("the task already started, so what it waits for cannot change");
    edit();
    await waitFor(() => expect(toastStore.get().map((t) => t.description)).toContain(
      "the task already started, so what it waits for cannot change"));
    expect(calls).not.toContain("team_set_task");
    expect((within(helper).getByLabelText("Task of Helper") as HTMLTextAreaElement).value).toBe("Write the docs");
    fireEvent.click(within(helper).getByText("Cancel"));

    // A refused text puts back what the task waited for.
    delete answers.team_set_dependencies;
    answers.team_set_task = refused("the task and the done-when line need up to 2000 characters");
    edit();
    await waitFor(() => expect(sentArgs("team_set_dependencies")).toHaveLength(3));
    expect(sentArgs("team_set_dependencies").slice(1)).toEqual([
      { memberId: "Helper", dependsOn: [] }, { memberId: "Helper", dependsOn: ["Worker"] },
    ]);
    fireEvent.click(within(helper).getByText("Cancel"));

    // Both accepted: the editor closes.
    delete answers.team_set_task;
    edit();
    await waitFor(() => expect(within(helper).queryByText("Save task")).toBeNull());
    expect(sentArgs("team_set_task").at(-1)).toEqual({ memberId: "Helper", task: "Write the docs", acceptance: "" });
    expect(sentArgs("team_set_dependencies").at(-1)).toEqual({ memberId: "Helper", dependsOn: [] });
  });

  it("starts a member added here with the agent chosen, in a terminal that is its own", async () => {
    answers.team_add_member = (args) => member("New", null, { ...(args.member as object), id: "m-new", role: "Reviewer" });
    answers.create_terminal = (args) => ({ id: "t-new", worktreePath: args.worktreePath, command: args.command, shell: "sh",
      running: true, hibernated: false, exitCode: null, startedAt: 0, harness: "codex", agentStatus: null,
      restorable: false, title: null });
    render(<TeamView />);
    const dialog = await openAddMember();
    const agent = within(dialog).getByLabelText("Agent of the new member") as HTMLSelectElement;
    // Only the shell and the agents that are on; the first agent is chosen.
    await waitFor(() => expect([...agent.options].map((o) => o.textContent)).toEqual(["Shell", "Codex"]));
    expect(agent.value).toBe("codex");
    fireEvent.change(screen.getByLabelText("Role of the new member"), { target: { value: "Reviewer" } });
    fireEvent.click(within(dialog).getByText(buttonNamed("Add member")));
    await waitFor(() => expect(calls).toContain("create_terminal"));
    expect(sentArgs("team_add_member")[0].member).toMatchObject({ kind: "agent", role: "Reviewer", harness: "codex" });
    expect(sentArgs("create_terminal")[0]).toMatchObject({ worktreePath: "/w", command: "codex --yolo", memberId: "m-new" });
    // Started, the member is in; the dialog closes and the next one starts empty.
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(((within(await openAddMember()).getByLabelText("Role of the new member")) as HTMLInputElement).value).toBe("");
    expect(calls).not.toContain("team_dismiss_member");
  });

  it("dismisses a member whose terminal cannot start, and shows why", async () => {
    answers.team_add_member = (args) => member("m-new", null, { ...(args.member as object), id: "m-new", role: "Reviewer" });
    answers.create_terminal = () => { throw { kind: "terminal", message: "working directory does not exist: /w" }; };
    render(<TeamView />);
    const dialog = await openAddMember();
    const agent = within(dialog).getByLabelText("Agent of the new member") as HTMLSelectElement;
    await waitFor(() => expect(agent.options).toHaveLength(2));
    fireEvent.change(agent, { target: { value: "shell" } });
    fireEvent.change(screen.getByLabelText("Role of the new member"), { target: { value: "Reviewer" } });
    fireEvent.click(within(dialog).getByText(buttonNamed("Add member")));
    await waitFor(() => expect(sentArgs("team_dismiss_member")).toEqual([{ memberId: "m-new" }]));
    expect(sentArgs("team_add_member")[0].member).toMatchObject({ harness: null });
    expect(sentArgs("create_terminal")[0]).toMatchObject({ command: null, memberId: "m-new" });
    const toast = toastStore.get().find((t) => t.description === "working directory does not exist: /w");
    expect(toast?.title).toBe("Could not start Reviewer, so it left the team again");
    // The dialog stays, with the role typed, to try again.
    expect((within(dialog).getByLabelText("Role of the new member") as HTMLInputElement).value).toBe("Reviewer");
  });

  it("adds a bot under its name, offering only the bots not yet in this team", async () => {
    snapshot.members.push(member("Ana", null, { kind: "bot", botId: "ana", orchestrator: true }));
    const summary = (id: string, name: string) => ({ id, name, color: "sky", provider: "claude", model: null, team: null });
    answers.bots_list = () => [summary("ana", "Ana"), summary("bea", "Bea"), summary("caio", "Caio")];
    answers.team_add_member = (args) => ({ ...member("m-bot", null), ...(args.member as object) });
    render(<TeamView />);
    await screen.findAllByText("Lead");
    choose("Team actions", "Add a bot");
    const dialog = dialogTitled("Add a bot");
    const picker = (await within(dialog).findByLabelText("Bot to add")) as HTMLSelectElement;
    await waitFor(() => expect([...picker.options].map((o) => o.textContent)).toEqual(["Bea", "Caio"]));
    fireEvent.change(picker, { target: { value: "caio" } });
    fireEvent.click(within(dialog).getByText(buttonNamed("Add bot")));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sentArgs("team_add_member")).toEqual([{ member: { kind: "bot", botId: "caio", role: "Caio", worktree: "/w" } }]);
    expect(sentArgs("create_terminal")).toEqual([]);

    // A refusal stays in the dialog with its text.
    answers.team_add_member = refused("that bot is already in this worktree's team");
    choose("Team actions", "Add a bot");
    const again = dialogTitled("Add a bot");
    await waitFor(() => expect((within(again).getByLabelText("Bot to add") as HTMLSelectElement).options).toHaveLength(2));
    fireEvent.click(within(again).getByText(buttonNamed("Add bot")));
    expect((await within(again).findByRole("alert")).textContent).toBe("that bot is already in this worktree's team");
  });
});

describe("team view while a performance capture records", () => {
  beforeEach(() => recordCapture(4));
  afterEach(endCapture);
  const marks = () => sentMarks(() => sentArgs("performance_ui_observations"));

  it("marks opening a node and a burst of scrolling, and not closing a node", async () => {
    snapshot.members[0].expanded = false;
    render(<TeamView />);
    fireEvent.click(await screen.findByText(buttonNamed("Open Lead")));
    expect(await marks()).toEqual(["4 teamNodeExpand"]);

    recordCapture(5);
    snapshot.members[0].expanded = true;
    eventHandlers["team-changed"]?.({});
    fireEvent.click(await screen.findByText(buttonNamed("Close Lead")));
    expect(sentArgs("team_set_expanded")).toEqual([{ memberId: "Lead", expanded: true }, { memberId: "Lead", expanded: false }]);
    expect(await marks()).toEqual(["4 teamNodeExpand"]);

    const view = screen.getByRole("region", { name: "Team" });
    for (const top of [10, 20, 30]) {
      view.scrollTop = top;
      fireEvent.scroll(view);
    }
    expect(await marks()).toEqual(["4 teamNodeExpand", "5 teamPan"]);
  });
});
