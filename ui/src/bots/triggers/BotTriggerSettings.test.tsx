import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../../ipc/bridge";
import type { BotTriggerView, TriggerConfig, TriggerRequest, TriggerSource, TriggerView } from "../../ipc/generated";
import { toastStore } from "../../toasts/toasts";
import type { ManagedBotSkill } from "../skills_api";
import { BotTriggerSettings } from "./BotTriggerSettings";
import { buttonNamed } from "../../test_queries";

// The triggers command in memory, with the backend's refusals for what the view must not send.
let view: BotTriggerView;
let skills: ManagedBotSkill[];
let failNext: string | null;
let hold: Promise<void> | null;
const requests: TriggerRequest[] = [];
let nextId = 1;

const hook: TriggerSource = { id: "b".repeat(24) + "22222222", label: "Signed webhook", kind: "generic", active: true };
const gh: TriggerSource = { id: "a".repeat(24) + "11111111", label: "acme/api", kind: "githubEvents", active: true };

const config = (patch: Partial<TriggerConfig> = {}): TriggerConfig => ({
  name: "Review PRs", sourceId: gh.id, events: ["github.pull_request.opened"], targetBranch: null, label: null, ignoreDrafts: false,
  instructions: "Review it.", skill: null, allowPublish: false, checkProfile: null, ...patch,
});
const trigger = (id: string, enabled: boolean, patch: Partial<TriggerConfig> = {}): TriggerView => ({ id, enabled, config: config(patch) });

const refusal = (message: string) => ({ kind: "changeRefused", message });

function triggersCommand(request: TriggerRequest): BotTriggerView {
  if (failNext) {
    const message = failNext;
    failNext = null;
    throw refusal(message);
  }
  switch (request.action) {
    case "list": break;
    case "save": {
      if (!view.sources.some((s) => s.id === request.config.sourceId)) throw refusal("This trigger or connection is no longer available.");
      const row = { id: request.id ?? String(nextId++).padStart(32, "0"), enabled: false, config: request.config };
      view.triggers = request.id ? view.triggers.map((t) => (t.id === request.id ? row : t)) : [...view.triggers, row];
      break;
    }
    case "enable":
      view.triggers = view.triggers.map((t) => (t.id === request.id ? { ...t, enabled: request.enabled } : t));
      break;
    case "remove":
      view.triggers = view.triggers.filter((t) => t.id !== request.id);
      break;
  }
  return view;
}

beforeEach(() => {
  toastStore.set([]);
  view = { triggers: [], sources: [], runs: [] };
  skills = [
    { name: "review-notes", description: "Notes for a review", enabled: true },
    { name: "lint", description: "Runs the linter after review", enabled: true },
    { name: "deploy", description: "Ships it", enabled: true },
  ];
  failNext = null;
  hold = null;
  requests.length = 0;
  setBridge(async (command, args) => {
    if (command === "bots_triggers") {
      requests.push(structuredClone(args.request as TriggerRequest));
      if (hold) await hold;
      return structuredClone(triggersCommand(args.request as TriggerRequest));
    }
    if (command === "bots_skills_inventory") return structuredClone(skills);
    if (command === "bots_catalog") {
      return {
        accounts: [{ id: "acc", provider: "github", label: "acme", assigned: true, officialGithub: true, repository: null, usedBy: [],
          grants: [{ id: "g", label: "ACME/api", canComment: true }] }],
        prompt: null, repositories: [], officialGithubReady: true, remoteRevoked: false,
      };
    }
    throw new Error(`unexpected ${command}`);
  });
});
afterEach(cleanup);

const open = async () => {
  render(<BotTriggerSettings botId="ana" onBack={() => undefined} />);
  await waitFor(() => expect(screen.queryByText("Loading triggers…")).toBeNull());
};
const type = (label: string, value: string) => {
  const el = screen.getByLabelText(label) as HTMLInputElement | HTMLTextAreaElement;
  el.value = value;
  el.setSelectionRange(value.length, value.length);
  fireEvent.input(el);
};
const lastSave = () => requests.filter((r) => r.action === "save").at(-1) as Extract<TriggerRequest, { action: "save" }>;

describe("BotTriggerSettings", () => {
  it("opens a new trigger bound to the one webhook, saves it paused and returns to the list", async () => {
    view.sources = [hook];
    await open();
    expect(screen.getByText("No triggers yet.")).toBeTruthy();
    fireEvent.click(screen.getByText(buttonNamed("New trigger")));
    expect(screen.getByRole("heading").textContent).toBe("New trigger");
    const connection = screen.getByLabelText("Connection") as HTMLSelectElement;
    expect(connection.selectedOptions[0].textContent).toBe("Signed webhook");
    expect(screen.getByLabelText("Webhook received")).toHaveProperty("checked", true);
    const save = screen.getByText(buttonNamed("Save"));
    expect(save).toHaveProperty("disabled", true);
    type("Name", "  Triage ");
    type("Instructions", "Sort the event.\n");
    fireEvent.click(save);
    await screen.findByText("1 trigger");
    expect(lastSave()).toEqual({ action: "save", id: null, config: {
      name: "Triage", sourceId: hook.id, events: ["webhook.received"], targetBranch: null, label: null, ignoreDrafts: false,
      instructions: "Sort the event.", skill: null, allowPublish: false, checkProfile: null,
    } });
    expect(screen.getByText("Signed webhook · Webhook received")).toBeTruthy();
    expect(screen.getByText("Paused")).toBeTruthy();
  });

  it("lists the connections the person made by name in the connection select, and binds the chosen one", async () => {
    const web: TriggerSource = { id: "c".repeat(24) + "33333333", label: "acme/web", kind: "githubEvents", active: true };
    view.sources = [gh, web, hook];
    await open();
    fireEvent.click(screen.getByText(buttonNamed("New trigger")));
    const connection = screen.getByLabelText("Connection") as HTMLSelectElement;
    expect([...connection.options].map((o) => o.textContent)).toEqual([
      "Choose a connection", "acme/api · GitHub events", "acme/web · GitHub events", "Signed webhook",
    ]);
    expect(screen.queryByLabelText("Event source")).toBeNull();
    fireEvent.change(connection, { target: { value: web.id } });
    expect(screen.getByLabelText("Pull request opened")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Pull request opened"));
    type("Name", "Review web");
    type("Instructions", "Review it.");
    fireEvent.click(screen.getByText(buttonNamed("Save")));
    await screen.findByText("1 trigger");
    expect(lastSave().config).toMatchObject({ sourceId: web.id, events: ["github.pull_request.opened"] });
    expect(screen.getByText("acme/web · Pull request opened")).toBeTruthy();
  });

  it("opens a stored skill as a link and saves it with skill null; a missing skill blocks saving", async () => {
    view.sources = [gh];
    view.triggers = [trigger("t1", true, { skill: "lint" })];
    await open();
    expect(screen.getByText(/GitHub review comments allowed/)).toBeTruthy();
    fireEvent.click(screen.getByText("Review PRs"));
    expect(screen.getByRole("heading").textContent).toBe("Edit trigger");
    const field = screen.getByLabelText("Instructions") as HTMLTextAreaElement;
    expect(field.value).toBe("Review it.\n\nskill://lint");
    const save = screen.getByText(buttonNamed("Save trigger"));
    await waitFor(() => expect(save).toHaveProperty("disabled", false));
    type("Instructions", "Review it with skill://gone.");
    expect(screen.getByText("Enable gone on this bot or remove its link.")).toBeTruthy();
    expect(save).toHaveProperty("disabled", true);
    type("Instructions", "Review it.\n\nskill://lint");
    fireEvent.click(save);
    await screen.findByText("1 trigger");
    expect(lastSave()).toMatchObject({ id: "t1", config: { instructions: "Review it.\n\nskill://lint", skill: null } });
  });

  it("clears the pull-request fields when the last pull-request event goes", async () => {
    view.sources = [gh];
    view.triggers = [trigger("t1", false, { label: "needs-review", ignoreDrafts: true, allowPublish: true, checkProfile: "unit" })];
    await open();
    fireEvent.click(screen.getByText("Review PRs"));
    expect(screen.getByRole("region", { name: "GitHub permissions" })).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Workflow failed"));
    expect(screen.queryByRole("region", { name: "GitHub permissions" })).toBeNull();
    fireEvent.click(screen.getByLabelText("Pull request opened"));
    fireEvent.click(screen.getByLabelText("Workflow failed"));
    expect(screen.getByText("Select at least one event.")).toBeTruthy();
    fireEvent.click(screen.getByLabelText("Pull request opened"));
    fireEvent.click(screen.getByText(buttonNamed("Optional filters")));
    expect(screen.getByLabelText("Pull request label")).toHaveProperty("value", "");
    expect(screen.getByLabelText("Ignore draft pull requests")).toHaveProperty("checked", false);
    fireEvent.click(screen.getByText(buttonNamed("Save trigger")));
    await screen.findByText("1 trigger");
    expect(lastSave().config).toMatchObject({ label: null, ignoreDrafts: false, allowPublish: false, checkProfile: null });
  });

  it("suggests skills for /rev and inserts the chosen link with a space", async () => {
    view.sources = [gh];
    await open();
    fireEvent.click(screen.getByText(buttonNamed("New trigger")));
    await waitFor(() => expect(screen.queryByText("Loading skills…")).toBeNull());
    type("Instructions", "Check /rev");
    const list = await screen.findByRole("listbox", { name: "Skills" });
    expect(within(list).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "review-notesNotes for a review", "lintRuns the linter after review",
    ]);
    const field = screen.getByLabelText("Instructions");
    fireEvent.keyDown(field, { key: "ArrowUp" });
    expect(within(list).getByRole("option", { selected: true }).textContent).toMatch(/^lint/);
    fireEvent.keyDown(field, { key: "ArrowDown" });
    fireEvent.click(within(list).getByRole("option", { selected: true }));
    expect(field).toHaveProperty("value", "Check skill://review-notes ");
    expect(screen.queryByRole("listbox")).toBeNull();
    type("Instructions", "Check /zzz");
    expect(screen.getByText("No matching skills.")).toBeTruthy();
    fireEvent.keyDown(screen.getByLabelText("Instructions"), { key: "Escape" });
    expect(screen.queryByText("No matching skills.")).toBeNull();
  });

  // The payload steps, each a test of its own: every role query walks the
  // whole form in jsdom, and all of them in one test ran past the time limit
  // on a loaded machine.
  const payloadSteps = async () => {
    view.sources = [hook];
    await open();
    fireEvent.click(screen.getByText(buttonNamed("New trigger")));
    fireEvent.click(screen.getByText(buttonNamed("Webhook payload")));
  };

  it("refuses a large or non-object example", async () => {
    await payloadSteps();
    for (const text of ["[1]", JSON.stringify({ pad: "x".repeat(300 * 1024) })]) {
      type("Example payload", text);
      expect(screen.getByText("Enter a valid JSON object of up to 256 KiB.")).toBeTruthy();
      expect(screen.getByText(buttonNamed("Use example"))).toHaveProperty("disabled", true);
    }
    type("Example payload", JSON.stringify({ deploy: { status: "failed" } }));
    expect(screen.getByText("2 fields found")).toBeTruthy();
    expect(screen.getByText(buttonNamed("Use example"))).toHaveProperty("disabled", false);
  });

  it("caps the filters at eight and blocks saving while one is unchecked", async () => {
    await payloadSteps();
    fireEvent.click(screen.getByText(buttonNamed("Continue without example")));
    const add = screen.getByText(buttonNamed("Add filter"));
    for (let i = 0; i < 8; i++) fireEvent.click(add);
    expect(add).toHaveProperty("disabled", true);
    expect(screen.getAllByRole("listitem", { name: /^Filter / })).toHaveLength(8);
    expect(screen.getByText(buttonNamed("Continue"))).toHaveProperty("disabled", true);
    expect(screen.getAllByText("Check the field paths and filter values before saving.").length).toBeGreaterThan(0);
    expect(screen.getByText(buttonNamed("Save"))).toHaveProperty("disabled", true);
    for (const remove of screen.getAllByText(buttonNamed("Remove filter")).reverse()) fireEvent.click(remove);
    expect(screen.queryAllByRole("listitem", { name: /^Filter / })).toHaveLength(0);
    expect(add).toHaveProperty("disabled", false);
  });

  it("caps the context fields at twelve and previews a delivery with them", async () => {
    await payloadSteps();
    fireEvent.click(screen.getByText(buttonNamed("Continue without example")));
    fireEvent.click(screen.getByText(buttonNamed("Add filter")));
    type("Field", "/deploy/status");
    type("Value", "failed");
    fireEvent.click(screen.getByText(buttonNamed("Continue")));
    const addField = screen.getByText(buttonNamed("Add field"));
    for (let i = 0; i < 12; i++) {
      fireEvent.click(addField);
      type(`Context field ${i + 1}`, `/f${i}`);
    }
    expect(addField).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByText(buttonNamed("Continue")));
    type("Test payload", JSON.stringify({ deploy: { status: "failed" }, f3: 7, f4: { no: 1 } }));
    expect(screen.getByText("Would run")).toBeTruthy();
    expect(screen.getByText(/"\/f3": 7/)).toBeTruthy();
    type("Test payload", JSON.stringify({ deploy: { status: "ok" } }));
    expect(screen.getByText("Would not run")).toBeTruthy();
    expect(screen.getByText("No data is sent when the trigger doesn't run.")).toBeTruthy();
    expect(screen.getByText("1 filter · 12 fields")).toBeTruthy();
  });

  it("picks context fields from an example, at most twelve", async () => {
    view.sources = [hook];
    await open();
    fireEvent.click(screen.getByText(buttonNamed("New trigger")));
    fireEvent.click(screen.getByText(buttonNamed("Webhook payload")));
    type("Example payload", JSON.stringify(Object.fromEntries(Array.from({ length: 14 }, (_, i) => [`k${i}`, i]))));
    fireEvent.click(screen.getByText(buttonNamed("Use example")));
    fireEvent.click(screen.getByText(buttonNamed("Continue")));
    for (let i = 0; i < 12; i++) fireEvent.click(screen.getByLabelText(`k${i}`));
    expect(screen.getByLabelText("k12")).toHaveProperty("disabled", true);
    type("Search fields", "k13");
    expect(screen.queryByLabelText("k0")).toBeNull();
    type("Name", "Deploys");
    type("Instructions", "Look at it.");
    fireEvent.click(screen.getByText(buttonNamed("Save")));
    await screen.findByText("1 trigger");
    expect(lastSave().config.webhookPayload).toEqual({ filters: [], contextPaths: Array.from({ length: 12 }, (_, i) => `/k${i}`) });
  });

  it("disables enabling a paused trigger on an inactive source, but pausing stays possible", async () => {
    const paused = { ...gh, active: false };
    view.sources = [paused];
    view.triggers = [trigger("t1", false, { name: "Off" }), trigger("t2", true, { name: "On" })];
    await open();
    expect(screen.getByText("All available sources are paused. Enable a source under Connections before enabling a trigger.")).toBeTruthy();
    expect(screen.getAllByText(/acme\/api · Source paused/)).toHaveLength(2);
    expect(screen.getByRole("switch", { name: "Enable Off" })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("switch", { name: "Enable On" }));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Enable On" })).toHaveProperty("checked", false));
    expect(requests.at(-1)).toEqual({ action: "enable", id: "t2", enabled: false });
  });

  it("shows a failed first load with Retry, and the error of a failed remove", async () => {
    failNext = "The bot trigger database is unavailable.";
    view.sources = [gh];
    view.triggers = [trigger("t1", false)];
    render(<BotTriggerSettings botId="ana" onBack={() => undefined} />);
    expect(await screen.findByText("The bot trigger database is unavailable.")).toBeTruthy();
    fireEvent.click(screen.getByText(buttonNamed("Retry")));
    await screen.findByText("1 trigger");
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.click(screen.getByText(buttonNamed("Trigger actions: Review PRs")));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove trigger" }));
    expect(screen.getByRole("heading").textContent).toBe("Remove this trigger?");
    expect(screen.getByText("“Review PRs” will no longer start runs. This does not remove its webhook or past conversations.")).toBeTruthy();
    failNext = "This trigger or connection is no longer available.";
    fireEvent.click(screen.getByText(buttonNamed("Remove trigger")));
    expect((await screen.findByRole("alert")).textContent).toBe("This trigger or connection is no longer available.");
    fireEvent.click(screen.getByText(buttonNamed("Remove trigger")));
    await screen.findByText("No triggers yet.");
  });

  it("offers no second request while one runs, and takes no harm from an answer after the view closed", async () => {
    view.sources = [gh];
    view.triggers = [trigger("t1", false)];
    await open();
    let release!: () => void;
    hold = new Promise((r) => { release = r; });
    fireEvent.click(screen.getByRole("switch", { name: "Enable Review PRs" }));
    await waitFor(() => expect(screen.getByRole("switch", { name: "Enable Review PRs" })).toHaveProperty("disabled", true));
    fireEvent.click(screen.getByText(buttonNamed("Trigger actions: Review PRs")));
    fireEvent.click(screen.getByRole("menuitem", { name: "Remove trigger" }));
    expect(screen.getByText(buttonNamed("Remove trigger"))).toHaveProperty("disabled", true);
    expect(requests.filter((r) => r.action === "enable")).toHaveLength(1);
    cleanup();
    release();
    await waitFor(() => expect(view.triggers[0].enabled).toBe(true));
    expect(toastStore.get()).toEqual([]);
  });

  it("lists the latest runs with their state, trigger, event and detail", async () => {
    view.sources = [gh];
    view.triggers = [trigger("t1", true)];
    view.runs = [
      { id: "j2", triggerId: "t1", event: "github.pull_request.opened", status: "succeeded", at: 1767000000, conversation: "bot:ana:auto-" + "c".repeat(32), detail: "Posted a review" },
      { id: "j1", triggerId: "gone", event: "github.workflow_run.failed", status: "skipped", at: 1766990000, conversation: null, detail: null },
    ];
    await open();
    const runs = screen.getByRole("region", { name: "Latest runs" });
    const items = within(runs).getAllByRole("listitem");
    expect(items[0].textContent).toContain("Completed");
    expect(items[0].textContent).toContain("Review PRs · Pull request opened");
    expect(items[0].textContent).toContain("Posted a review");
    expect(items[1].textContent).toContain("Skipped");
    expect(within(items[0]).getByText(buttonNamed("Open conversation"))).toBeTruthy();
    expect(within(items[1]).queryByRole("button")).toBeNull();
  });

  it("sends a switch flipped while a change's read runs once that read is answered", async () => {
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } },
    };
    try {
      view.sources = [hook];
      view.triggers = [trigger("t1", false, { sourceId: hook.id, events: ["webhook.received"] })];
      await open();
      let release = () => {};
      hold = new Promise((done) => { release = done; });
      (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
        "bot-connections-changed", JSON.stringify({ bot: "ana" }));
      await waitFor(() => expect(requests).toHaveLength(2));
      fireEvent.click(screen.getByRole("switch", { name: "Enable Review PRs" }));
      hold = null;
      release();
      await waitFor(() => expect(requests.map((r) => r.action)).toEqual(["list", "list", "enable"]));
      await waitFor(() => expect(view.triggers[0].enabled).toBe(true));
    } finally {
      delete (window as unknown as { webkit?: unknown }).webkit;
    }
  });

  it("shows a run that starts and ends while the view is open, on its trigger's row too", async () => {
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } },
    };
    const tell = (bot: string) => (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } })
      .__tarnShell.deliverEvent("bot-connections-changed", JSON.stringify({ bot }));
    try {
      view.sources = [hook];
      view.triggers = [trigger("t1", true, { sourceId: hook.id, events: ["webhook.received"] })];
      await open();
      const row = () => document.querySelector(".trigger-row-main")!;
      expect(row().textContent).toContain("Not run yet");
      expect(screen.queryByRole("region", { name: "Latest runs" })).toBeNull();

      const run = { id: "j1", triggerId: "t1", event: "webhook.received" as const, at: 1767000000, detail: null };
      view.runs = [{ ...run, status: "running", conversation: "bot:ana:auto-" + "1".repeat(32) }];
      tell("bea");
      tell("ana");
      await waitFor(() => expect(row().textContent).toContain("Running"));
      expect(requests.filter((r) => r.action === "list")).toHaveLength(2);
      view.runs = [{ ...run, status: "failed", conversation: "bot:ana:auto-" + "1".repeat(32), detail: "The bot did not finish successfully." }];
      tell("ana");
      await waitFor(() => expect(row().textContent).toContain("Failed"));
      const latest = screen.getByRole("region", { name: "Latest runs" });
      expect(latest.textContent).toContain("The bot did not finish successfully.");
    } finally {
      delete (window as unknown as { webkit?: unknown }).webkit;
    }
  });
});
