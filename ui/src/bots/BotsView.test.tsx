import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../ipc/bridge";
import { eventHandlers } from "../main_window/event_handlers";
import { toastStore } from "../toasts/toasts";
import type { BotDetail, ChatMessage, DeleteImpact, ThreadSummary } from "./bots_api";
import { BotsWorkspace, TRIGGER_THREAD_NOTE } from "./BotPage";
import { BotsPanel } from "./BotsPanel";
import { bots, channels } from "./instance";
import { layOutConversation } from "./chat_layout_kit";
import { buttonNamed, dialogTitled, findDialogTitled } from "../test_queries";

// A small bot backend in memory, answering as the commands do.
let detailOf: Map<string, BotDetail>;
let threadsOf: Map<string, ThreadSummary[]>;
let messagesOf: Map<string, ChatMessage[]>;
let impact: DeleteImpact;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
// Answers a test gives in place of the usual ones; a thrown value is the command's failure.
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
const refused = (kind: string, message: string) => () => { throw { kind, message }; };
const sentArgs = (command: string) => sent.filter((c) => c.command === command).map((c) => c.args);
const summary = (d: BotDetail) => ({ id: d.id, name: d.name, color: d.color, provider: d.provider, model: d.model, team: d.team });
const message = (n: number): ChatMessage =>
  ({ id: `m${n}`, author: n % 2 ? "user" : "bot", text: `message ${n}`, at: 1000 + n, speaker: null });

// The window the store reads: the newest `limit`, or those just older than `before`.
function page(args: Record<string, unknown>) {
  const all = messagesOf.get(args.conversation as string) ?? [];
  const limit = args.limit as number;
  const end = args.before ? all.findIndex((m) => m.id === args.before) : all.length;
  const start = Math.max(0, end - limit);
  const messages = all.slice(start, end);
  return { messages, olderCursor: start > 0 ? messages[0].id : null, newerCursor: null, pendingRequests: [] };
}

function backend(command: string, args: Record<string, unknown>): unknown {
  const id = args.id as string;
  switch (command) {
    case "bots_list": return [...detailOf.values()].map(summary).sort((a, b) => (a.name < b.name ? -1 : 1));
    case "bots_create": {
      const form = args.bot as { name: string; color: string; provider: string; model: string | null; instructions: string };
      const base = form.name.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-");
      let made = base;
      for (let n = 2; detailOf.has(made); n++) made = `${base}-${n}`;
      const d: BotDetail = { id: made, name: form.name.trim(), title: null, color: form.color, provider: form.provider,
        model: form.model, instructions: form.instructions, folder: `/home/bots/${made}`, team: null };
      detailOf.set(made, d);
      return summary(d);
    }
    case "bots_get": return detailOf.get(id);
    case "bots_update_profile": {
      const profile = args.profile as { name: string; title: string | null };
      const d = { ...detailOf.get(id)!, name: profile.name.trim(), title: profile.title };
      detailOf.set(id, d);
      return d;
    }
    case "bots_threads": {
      if (!threadsOf.get(id)?.length) threadsOf.set(id, [{ id: `${id}-t1`, title: "", createdAt: 1, updatedAt: 1 }]);
      return threadsOf.get(id);
    }
    case "bots_thread_rename": {
      const list = threadsOf.get(id)!.map((t) => (t.id === args.thread ? { ...t, title: (args.title as string).trim() } : t));
      threadsOf.set(id, list);
      return list.find((t) => t.id === args.thread);
    }
    case "bots_conversation_page": return page(args);
    case "bots_delete_impact": return impact;
    case "bots_delete": detailOf.delete(id); return null;
    case "bots_home_save_reply": return null;
    case "bots_read_image": return { mime: "image/png", data: "iVBORw0KGgo=" };
    case "bots_turns": return [];
    case "bots_activity": return { revision: 0, runs: [], removedReplies: [] };
    case "bots_approval_mode": return "ask";
    case "bots_default_project": return null;
    case "bots_work": case "bots_workers": case "bots_running_commands": case "channels_list": return [];
    case "bots_models": return { models: [], state: "ready", detail: null };
    case "bots_catalog": return { accounts: [], prompt: null, repositories: [], officialGithubReady: true, remoteRevoked: false };
    case "bots_connections": return { connections: [], signingSecret: null };
    case "bots_grants": case "bots_skills_inventory": case "bots_mcp_servers": case "bots_mcp_rules": return [];
    case "bots_memory": return { text: "", lines: 0, bytes: 0, loadedLines: 0, maxLines: 200, maxBytes: 25000 };
    case "bots_execution_settings": return { mode: "worktree", isolationError: null, alwaysHosts: [], tasks: [] };
    default: return null;
  }
}

beforeEach(() => {
  toastStore.set([]);
  bots.reset();
  channels.reset();
  sent.length = 0;
  answers = {};
  detailOf = new Map();
  threadsOf = new Map();
  messagesOf = new Map();
  impact = { members: [], runningWorkers: 0 };
  setBridge(async (command, args) => {
    sent.push({ command, args });
    const answer = answers[command];
    return structuredClone(await (answer ? answer(args) : backend(command, args)));
  });
});
// A box tall enough for every message these tests write.
let undoLayout = () => {};
beforeEach(() => { undoLayout = layOutConversation({ box: 2000, row: 40 }); });
afterEach(() => {
  cleanup();
  undoLayout();
});

function renderView() {
  return render(<div><BotsPanel /><BotsWorkspace /></div>);
}

function addBot(name: string) {
  return backend("bots_create", { bot: { name, color: "sky", provider: "claude", model: null, instructions: "Help." } }) as { id: string };
}

// Lookups by text or label in the part of the page a step needs: the drawer's sections make the page large for a
// role query.
const botsPanel = () => screen.getByLabelText("Bots", { selector: "section" });
const threadList = () => screen.getByLabelText("Threads", { selector: "nav" });
const buttonIn = (scope: HTMLElement, name: string) => within(scope).getByText(buttonNamed(name));
const findButtonIn = (scope: HTMLElement, name: string) => within(scope).findByText(buttonNamed(name));
// Opens a bot's page from the list, by its name.
const openBot = async (name: string) => fireEvent.click(await within(botsPanel()).findByText(name, { selector: ".row-name" }));
const threadActions = (title: string) => screen.findByText(buttonNamed(`Thread actions: ${title}`));

async function fillNewBot(name: string) {
  fireEvent.click(buttonIn(botsPanel(), "New bot"));
  const dialog = dialogTitled("New bot");
  fireEvent.input(within(dialog).getByLabelText("Name"), { target: { value: name } });
  fireEvent.input(within(dialog).getByLabelText("Instructions"), { target: { value: "Answer questions on the docs." } });
  fireEvent.click(within(dialog).getByText(buttonNamed("Create bot")));
  return dialog;
}

const listed = () => [...document.querySelectorAll(".bot-list .row-name")].map((e) => e.textContent);
// Where a message's row stands below the top of the box, in pixels.
const onScreenTop = (box: HTMLElement, id: string) => {
  const row = box.querySelector<HTMLElement>(`[data-message-id="${id}"]`)!;
  return row.parentElement!.offsetTop + row.offsetTop - box.scrollTop;
};
const shownTexts = () => [...document.querySelectorAll(".bot-conversation .chat-text")].map((e) => e.textContent);

async function openDrawer() {
  fireEvent.click(await screen.findByText(buttonNamed("Bot settings")));
  return screen.getByLabelText("Bot settings", { selector: "aside" });
}
// A section of the drawer, by its name.
const drawerSection = (drawer: HTMLElement, name: string) => within(drawer).getByLabelText(name, { selector: "section, form" });

describe("bots view", () => {
  it("creates a bot from the form, lists it and opens its page", async () => {
    renderView();
    expect(await screen.findByText("No bots yet", { selector: ".bots-panel *" })).toBeTruthy();
    await fillNewBot("Ana");
    await waitFor(() => expect(listed()).toEqual(["Ana"]));
    expect(sentArgs("bots_create")).toEqual([{
      bot: { name: "Ana", color: "rose", provider: "claude", model: null, instructions: "Answer questions on the docs.", team: null },
    }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(await screen.findByText("Ana", { selector: ".bot-page-head h2" })).toBeTruthy();
    // Its first thread is listed and its empty conversation says so.
    expect(await screen.findByText("No messages in this thread yet")).toBeTruthy();
    expect(threadList().textContent).toContain("Untitled thread");
    // The next bot's form offers a colour no bot has yet.
    await fillNewBot("Bea");
    await waitFor(() => expect(listed()).toEqual(["Ana", "Bea"]));
    expect(sentArgs("bots_create").map((a) => (a.bot as { color: string }).color)).toEqual(["rose", "sky"]);
  });

  it("shows a refusal's own text where the person acted, keeping what was typed", async () => {
    const nameRule = "the bot name needs 1 to 40 characters, with letters or digits";
    answers.bots_create = refused("invalidBot", nameRule);
    renderView();
    const dialog = await fillNewBot("!!!");
    expect((await within(dialog).findByRole("alert")).textContent).toBe(nameRule);
    expect((within(dialog).getByLabelText("Name") as HTMLInputElement).value).toBe("!!!");

    // A thread rename refused by the backend keeps its dialog open with the text.
    answers = { bots_thread_rename: refused("invalidBot", "a thread title has up to 60 characters") };
    fireEvent.click(within(dialog).getByText(buttonNamed("Cancel")));
    addBot("Ana");
    await bots.load();
    await openBot("Ana");
    fireEvent.click(await threadActions("Untitled thread"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
    const rename = dialogTitled("Rename thread");
    fireEvent.input(within(rename).getByLabelText(/Title/), { target: { value: "x".repeat(61) } });
    fireEvent.click(within(rename).getByText(buttonNamed("Rename")));
    expect((await within(rename).findByRole("alert")).textContent).toBe("a thread title has up to 60 characters");
  });

  it("renames the bot and a thread through their commands", async () => {
    const { id } = addBot("Ana");
    renderView();
    await openBot("Ana");
    const drawer = await openDrawer();
    const profile = drawerSection(drawer, "Profile");
    fireEvent.input(within(profile).getByLabelText("Name"), { target: { value: "Bea" } });
    fireEvent.click(buttonIn(profile, "Save profile"));
    await waitFor(() => expect(listed()).toEqual(["Bea"]));
    expect(sentArgs("bots_update_profile")).toEqual([{ id, profile: { name: "Bea", title: null } }]);
    expect(sentArgs("bots_update_instructions")).toEqual([]);
    expect(screen.getByText("Bea", { selector: ".bot-page-head h2" })).toBeTruthy();

    fireEvent.click(await threadActions("Untitled thread"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Rename…" }));
    const rename = dialogTitled("Rename thread");
    fireEvent.input(within(rename).getByLabelText(/Title/), { target: { value: "  Plans  " } });
    fireEvent.click(within(rename).getByText(buttonNamed("Rename")));
    expect(await findButtonIn(threadList(), "Plans")).toBeTruthy();
    expect(sentArgs("bots_thread_rename")).toEqual([{ id, thread: `${id}-t1`, title: "  Plans  " }]);
  });

  it("opens the Triggers view from the drawer, and a run's conversation among the bot's threads", async () => {
    const { id } = addBot("Ana");
    const auto = "auto-" + "c".repeat(32);
    // The run's conversation as the trigger store writes it: the conversation key of the run's own thread.
    answers.bots_triggers = () => ({ triggers: [], sources: [], runs: [
      { id: "j1", triggerId: "t1", event: "webhook.received", status: "failed", at: 1767000000, conversation: `bot:${id}:${auto}`, detail: "The turn stopped." },
    ] });
    renderView();
    await openBot("Ana");
    const drawer = await openDrawer();
    // The run made its thread after the bot's threads were read.
    threadsOf.get(id)!.push({ id: auto, title: "Deploy failed", createdAt: 2, updatedAt: 2 });
    messagesOf.set(`bot:${id}:${auto}`, [{ id: "r1", author: "bot", text: "The deploy failed at step 3.", at: 2, speaker: null }]);
    fireEvent.click(buttonIn(drawerSection(drawer, "Triggers"), "Configure triggers"));
    expect(await within(drawer).findByText("Add a signed webhook or GitHub event webhook under Connections first.")).toBeTruthy();
    expect(sentArgs("bots_triggers")).toEqual([{ botId: id, request: { action: "list" } }]);
    fireEvent.click(buttonIn(drawer, "Open conversation"));
    await waitFor(() => expect(buttonIn(threadList(), "Deploy failed").closest("li")!.getAttribute("aria-current")).toBe("true"));
    await waitFor(() => expect(shownTexts()).toEqual(["The deploy failed at step 3."]));
    expect(toastStore.get()).toEqual([]);
    // The run's own thread says whose it is above the message box.
    expect(document.querySelector(".trigger-thread-note")!.textContent).toBe(TRIGGER_THREAD_NOTE);
    fireEvent.click(buttonIn(threadList(), "Untitled thread"));
    await waitFor(() => expect(document.querySelector(".trigger-thread-note")).toBeNull());
    fireEvent.click(buttonIn(drawer, "Back to configuration"));
    expect(buttonIn(drawerSection(drawer, "Delete"), "Delete bot…")).toBeTruthy();
  });

  // Each read a section of the drawer shows the answer of, and so sizes itself by.
  it.each([
    "bots_models", "bots_grants", "bots_connections", "bots_catalog", "bots_memory", "bots_skills_inventory",
    "bots_execution_settings", "bots_mcp_servers", "bots_mcp_rules", "bots_running_commands", "bots_work",
  ])("shows the drawer's sections only once %s has answered as well, and keeps them shown while one reads again", async (held) => {
    addBot("Ana");
    const holds: Array<() => void> = [];
    const hold = (command: string) => {
      answers[command] = (args) => new Promise((done) => holds.push(() => done(backend(command, args))));
    };
    hold(held);
    let unanswered = 0;
    setBridge(async (command, args) => {
      sent.push({ command, args });
      unanswered += 1;
      try {
        return structuredClone(await (answers[command] ? answers[command](args) : backend(command, args)));
      } finally {
        unanswered -= 1;
      }
    });
    renderView();
    await openBot("Ana");
    const drawer = await openDrawer();
    const reads = drawer.querySelector(".drawer-reads")!;
    // Every other read has answered, and the work its answer queued has run: the sections are laid out, still hidden.
    await waitFor(() => expect([sentArgs(held).length, unanswered]).toEqual([1, 1]));
    await new Promise((queued) => setTimeout(queued, 0));
    expect(reads.getAttribute("aria-busy")).toBe("true");
    expect(within(drawer).getByText("Reading the bot's settings…").getAttribute("role")).toBe("status");
    holds.shift()!();
    await waitFor(() => expect(reads.getAttribute("aria-busy")).toBe("false"));
    expect(within(drawer).queryByText("Reading the bot's settings…")).toBeNull();
    // Another engine's models are read again: what shows stays shown.
    hold("bots_models");
    fireEvent.change(within(drawerSection(drawer, "Setup")).getByLabelText("Engine"), { target: { value: "chatgpt" } });
    await waitFor(() => expect(sentArgs("bots_models").map((a) => a.provider)).toEqual(["claude", "chatgpt"]));
    expect(reads.getAttribute("aria-busy")).toBe("false");
    holds.forEach((release) => release());
  });

  it("shows what deleting a bot removes before it deletes, and tells a refusal", async () => {
    const { id } = addBot("Ana");
    impact = { members: [{ role: "Lead", under: 2 }, { role: "Tester", under: 0 }, { role: "Writer", under: 0 }], runningWorkers: 1 };
    // What it removes is read slowly, as while the bot answers.
    let release = () => {};
    answers.bots_delete_impact = () => new Promise((done) => { release = () => done(impact); });
    renderView();
    await openBot("Ana");
    const drawer = await openDrawer();
    fireEvent.click(buttonIn(drawerSection(drawer, "Delete"), "Delete bot…"));
    // The dialog opens at once, saying it reads what would go, and deletes nothing until it knows.
    const dialog = await findDialogTitled("Delete Ana");
    expect(within(dialog).getByRole("status").textContent).toBe("Reading what deleting Ana would remove…");
    const remove = within(dialog).getByText(buttonNamed("Delete bot")) as HTMLButtonElement;
    expect(remove.disabled).toBe(true);
    release();
    await waitFor(() => expect(remove.disabled).toBe(false));
    expect(within(dialog).queryByRole("status")).toBeNull();
    expect(dialog.textContent).toContain("It also removes 3 Team members: Lead (2 under it), Tester, Writer.");
    expect(dialog.textContent).toContain("1 running worker will be stopped.");
    expect(sentArgs("bots_delete_impact")).toEqual([{ id }]);
    expect(sentArgs("bots_delete")).toEqual([]);

    const busy = "the bot is answering: change it once its reply is written";
    answers.bots_delete = refused("botBusy", busy);
    fireEvent.click(within(dialog).getByText(buttonNamed("Delete bot")));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(busy);
    expect(listed()).toEqual(["Ana"]);

    answers = {};
    fireEvent.click(within(dialog).getByText(buttonNamed("Delete bot")));
    await waitFor(() => expect(listed()).toEqual([]));
    expect(sentArgs("bots_delete")).toEqual([{ id }, { id }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getAllByText("No bots yet").length).toBeGreaterThan(0);
  });

  it("says in the delete dialog why what deleting removes could not be read, and deletes nothing", async () => {
    addBot("Ana");
    answers.bots_delete_impact = refused("internal", "the Team file cannot be read");
    renderView();
    await openBot("Ana");
    const drawer = await openDrawer();
    fireEvent.click(buttonIn(drawerSection(drawer, "Delete"), "Delete bot…"));
    const dialog = await findDialogTitled("Delete Ana");
    expect((await within(dialog).findByRole("alert")).textContent)
      .toBe("Could not read what deleting Ana would remove: the Team file cannot be read");
    expect((within(dialog).getByText(buttonNamed("Delete bot")) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(dialog).getByText(buttonNamed("Cancel")));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sentArgs("bots_delete")).toEqual([]);
  });

  it("pages older messages in front with the page's cursor, newest kept at the bottom", async () => {
    const { id } = addBot("Ana");
    const key = `bot:${id}:${id}-t1`;
    messagesOf.set(key, Array.from({ length: 45 }, (_, i) => message(i + 1)));
    // A box shorter than one window.
    undoLayout();
    undoLayout = layOutConversation({ box: 1080, row: 40 });
    renderView();
    await openBot("Ana");
    await waitFor(() => expect(shownTexts()).toHaveLength(30));
    expect(shownTexts()[0]).toBe("message 16");
    expect(shownTexts()[29]).toBe("message 45");
    // Fewer rows than two windows lie above the reader: the older window is read ahead and goes in front.
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(45));
    expect(sentArgs("bots_conversation_page")).toEqual([
      { conversation: key, before: null, around: null, after: null, limit: 30 },
      { conversation: key, before: "m16", around: null, after: null, limit: 30 },
    ]);
    expect(bots.store.get().messages.map((m) => m.text)).toEqual(Array.from({ length: 45 }, (_, i) => `message ${i + 1}`));
    // The oldest is in hand: scrolling up asks for nothing more.
    const box = screen.getByLabelText("Conversation");
    box.scrollTop = 0;
    await waitFor(() => expect(shownTexts()[0]).toBe("message 1"));
    expect(sentArgs("bots_conversation_page")).toHaveLength(2);

    // A turn ends: the newest window is read again and joins what is shown.
    messagesOf.get(key)!.push(message(46));
    eventHandlers["bot-turns-changed"]?.({ thread: key });
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(46));
    expect(shownTexts()[0]).toBe("message 1");
    expect(bots.store.get().messages.at(-1)!.text).toBe("message 46");
    // A turn of another bot's thread reads nothing.
    eventHandlers["bot-turns-changed"]?.({ thread: "bot:other:t" });
    expect(sentArgs("bots_conversation_page")).toHaveLength(3);

    // A reload that fails says so, and what was shown stays.
    const unreadable = "the conversation file cannot be read, so it was left as it is: expected value at line 1 column 1";
    answers.bots_conversation_page = refused("invalidBot", unreadable);
    eventHandlers["bot-turns-changed"]?.({ thread: key });
    await waitFor(() => expect(toastStore.get().map((t) => [t.title, t.description]))
      .toContainEqual(["Could not load the conversation", unreadable]));
    expect(bots.store.get().messages).toHaveLength(46);
    expect(shownTexts()[0]).toBe("message 1");
  });

  it("reads an image's bytes when its card shows, and a missing one says why", async () => {
    const { id } = addBot("Ana");
    const thread = `${id}-t1`;
    const image = (n: string) => ({ id: n, name: `${n}.png`, width: 2, height: 2, provider: "claude" });
    messagesOf.set(`bot:${id}:${thread}`, [{ ...message(1), image: image("a") }, { ...message(2), image: image("b") }]);
    answers.bots_read_image = (args) => {
      if (args.image === "b") throw { kind: "invalidBot", message: "that image is not available in this conversation" };
      return backend("bots_read_image", args);
    };
    renderView();
    await openBot("Ana");
    const shown = (await screen.findByRole("img", { name: "a.png" })) as HTMLImageElement;
    expect(shown.src).toBe("data:image/png;base64,iVBORw0KGgo=");
    expect(await screen.findByText("that image is not available in this conversation")).toBeTruthy();
    expect(sentArgs("bots_read_image")).toEqual([{ id, thread, image: "a" }, { id, thread, image: "b" }]);
  });

  it("saves an image card where the person chooses, telling a cancel apart from a failure", async () => {
    const { id } = addBot("Ana");
    const thread = `${id}-t1`;
    messagesOf.set(`bot:${id}:${thread}`, [{ ...message(1), image: { id: "a", name: "a.png", width: 2, height: 2, provider: "claude" } }]);
    const outcomes: Array<() => unknown> = [
      () => true,
      () => false,
      refused("invalidBot", "could not read or write the bot's folder: The selected image destination is invalid."),
    ];
    answers.bots_save_image = () => outcomes.shift()!();
    renderView();
    await openBot("Ana");
    const save = await screen.findByText(buttonNamed("Save image"));
    const status = () => screen.queryByRole("status")?.textContent ?? null;

    fireEvent.click(save);
    await waitFor(() => expect(status()).toBe("Saved"));
    fireEvent.click(save);
    await waitFor(() => expect(sentArgs("bots_save_image")).toHaveLength(2));
    await waitFor(() => expect((save as HTMLButtonElement).disabled).toBe(false));
    expect(status()).toBeNull();
    fireEvent.click(save);
    await waitFor(() => expect(status()).toBe("could not read or write the bot's folder: The selected image destination is invalid."));
    expect(sentArgs("bots_save_image")).toEqual([1, 2, 3].map(() => ({ id, thread, image: "a" })));
  });

  it("draws only the rows near the box, keeps the reading position as older windows arrive, and follows the newest at the bottom", async () => {
    const { id } = addBot("Ana");
    const key = `bot:${id}:${id}-t1`;
    messagesOf.set(key, Array.from({ length: 200 }, (_, i) => message(i + 1)));
    undoLayout();
    undoLayout = layOutConversation({ box: 400, row: 40 });
    renderView();
    await openBot("Ana");
    const box = await screen.findByLabelText("Conversation");
    const texts = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `message ${from + i}`);
    // At the bottom: the ten rows in the box and a few above them, not the whole window.
    await waitFor(() => expect(shownTexts().at(-1)).toBe("message 200"));
    const drawn = shownTexts().length;
    expect(drawn).toBeGreaterThanOrEqual(10);
    expect(drawn).toBeLessThan(30);
    expect(shownTexts()).toEqual(texts(201 - drawn, 200));
    expect(box.scrollTop).toBe(box.scrollHeight - box.clientHeight);
    const row = (n: number) => box.querySelector<HTMLElement>(`[data-message-id="m${n}"]`);
    const onScreen = (n: number) => row(n)!.parentElement!.offsetTop + row(n)!.offsetTop - box.scrollTop;
    // Each row tells its time as the person's locale writes it.
    const time = row(200)!.querySelector("time")!;
    expect(time.textContent).toBe(new Date((1000 + 200) * 1000).toLocaleString());
    expect(time.dateTime).toBe(new Date((1000 + 200) * 1000).toISOString());

    // Two windows are read ahead of the reader, who stays at the bottom.
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(90));
    await waitFor(() => expect(shownTexts().at(-1)).toBe("message 200"));
    expect(box.scrollTop).toBe(box.scrollHeight - box.clientHeight);

    // Scrolled to the top, the first row stands under the note that older messages load.
    box.scrollTop = 0;
    await waitFor(() => expect(row(111)).toBeTruthy());
    // The reader waits at the top: the windows left, read in turn, went in front
    // together. Once their rows are measured (before the browser draws), the
    // row that was on screen is where it was, less the note the last window took away.
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(200));
    await waitFor(() => expect(onScreen(111)).toBe(0));
    expect(row(200)).toBeNull();

    // Up to the first message, each window asked for once, in turn.
    await waitFor(() => {
      box.scrollTop = 0;
      expect(sentArgs("bots_conversation_page")).toHaveLength(7);
    });
    await waitFor(() => {
      box.scrollTop = 0;
      expect(shownTexts()[0]).toBe("message 1");
    });
    expect(screen.queryByText("Loading older messages…")).toBeNull();
    // The rows that fill the box and some below it, not the whole thread.
    expect(shownTexts()).toEqual(texts(1, shownTexts().length));
    expect(shownTexts().length).toBeGreaterThanOrEqual(10);
    expect(shownTexts().length).toBeLessThan(30);
    expect(sentArgs("bots_conversation_page").map((a) => a.before)).toEqual([null, "m171", "m141", "m111", "m81", "m51", "m21"]);

    // Back at the bottom, a new message is followed.
    // Rows not yet drawn are guessed taller than they are, so the bar is dragged down until it stays.
    await waitFor(() => {
      box.scrollTop = box.scrollHeight;
      expect(shownTexts().at(-1)).toBe("message 200");
      expect(box.scrollTop).toBe(box.scrollHeight - box.clientHeight);
    });
    messagesOf.get(key)!.push(message(201));
    eventHandlers["bot-turns-changed"]?.({ thread: key });
    await waitFor(() => expect(shownTexts().at(-1)).toBe("message 201"));
    await waitFor(() => expect(box.scrollTop).toBe(box.scrollHeight - box.clientHeight));
    expect(document.querySelectorAll(".bot-conversation .chat-message").length).toBeLessThan(30);
  });

  it("reads the next older window while the reader is still well below the top, one read at a time", async () => {
    const { id } = addBot("Ana");
    const key = `bot:${id}:${id}-t1`;
    messagesOf.set(key, Array.from({ length: 200 }, (_, i) => message(i + 1)));
    // Older windows wait until the test lets each one through.
    const held: Array<() => void> = [];
    answers.bots_conversation_page = (args) =>
      args.before ? new Promise((done) => held.push(() => done(page(args)))) : page(args);
    const befores = () => sentArgs("bots_conversation_page").map((a) => a.before);
    undoLayout();
    undoLayout = layOutConversation({ box: 400, row: 40 });
    renderView();
    await openBot("Ana");
    const box = await screen.findByLabelText("Conversation");
    await waitFor(() => expect(shownTexts().at(-1)).toBe("message 200"));
    // At the bottom of the newest window, the one before it is already asked for.
    await waitFor(() => expect(befores()).toEqual([null, "m171"]));
    // While it is read, scrolling up draws other rows but asks for nothing more.
    box.scrollTop = 400;
    await waitFor(() => expect(shownTexts().at(-1)).not.toBe("message 200"));
    box.scrollTop = 200;
    await waitFor(() => expect(onScreenTop(box, "m175")).toBe(0));
    expect(befores()).toEqual([null, "m171"]);
    // Once it is in, the next is asked for at once: the reader is still that near the top.
    held.shift()!();
    await waitFor(() => expect(befores()).toEqual([null, "m171", "m141"]));
    held.shift()!();
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(90));
    // Two windows lie above the reader now: nothing is read until scrolling up brings it near again.
    await waitFor(() => expect(onScreenTop(box, "m175")).toBe(0));
    expect(befores()).toHaveLength(3);
    let scrolledTo = box.scrollTop;
    while (befores().length === 3) {
      expect(scrolledTo).toBeGreaterThan(0);
      scrolledTo = Math.max(0, scrolledTo - 400);
      box.scrollTop = scrolledTo;
      await waitFor(() => expect(box.scrollTop).toBe(scrolledTo));
    }
    // The read started with rows still between the reader and the top.
    expect(befores()[3]).toBe("m111");
    expect(box.scrollTop).toBeGreaterThan(0);
    expect(Number(shownTexts()[0].split(" ")[1])).toBeGreaterThan(111);
    held.shift()!();
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(120));
  });

  it("gathers the windows a reader waiting at the top asks for into one change, keeping those read before a failure", async () => {
    const { id } = addBot("Ana");
    const key = `bot:${id}:${id}-t1`;
    messagesOf.set(key, Array.from({ length: 400 }, (_, i) => message(i + 1)));
    answers.bots_conversation_page = (args) => {
      if (args.before === "m41") throw { kind: "internal", message: "the disk is gone" };
      return page(args);
    };
    const lengths: number[] = [];
    const stop = bots.store.subscribe(() => {
      if (lengths.at(-1) !== bots.store.get().messages.length) lengths.push(bots.store.get().messages.length);
    });
    undoLayout();
    undoLayout = layOutConversation({ box: 400, row: 40 });
    renderView();
    await openBot("Ana");
    const box = await screen.findByLabelText("Conversation");
    // Below the top, the two windows the read-ahead lacks go in together.
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(90));
    // At the top the reader waits: eight windows are read in turn and go in at once.
    box.scrollTop = 0;
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(330));
    expect(sentArgs("bots_conversation_page").map((a) => a.before).slice(3))
      .toEqual(["m311", "m281", "m251", "m221", "m191", "m161", "m131", "m101"]);
    // Still at the top: the window that fails keeps the one read before it, and says why.
    box.scrollTop = 0;
    await waitFor(() => expect(bots.store.get().messages).toHaveLength(360));
    await waitFor(() => expect(toastStore.get().map((t) => [t.title, t.description]))
      .toContainEqual(["Could not read older messages", "the disk is gone"]));
    expect(bots.store.get().messages.map((m) => m.id).slice(0, 2)).toEqual(["m41", "m42"]);
    expect(bots.store.get().olderCursor).toBe("m41");
    stop();
    expect(lengths.filter((n) => n > 0)).toEqual([30, 90, 330, 360]);
  });

  it("signs a request with the bot's name, and saves a finished reply as a report with each refusal in its own words", async () => {
    const { id } = addBot("Ana");
    const thread = `${id}-t1`;
    messagesOf.set(`bot:${id}:${thread}`, [
      message(1),
      { ...message(2), text: "The plan, in three steps." },
      { ...message(4), text: "Half of it", stopped: true },
      { id: "ask", author: "bot", text: "May I read shop?", at: 1005, speaker: id,
        request: { kind: "project", items: ["shop"], repoId: "r1", state: "pending" } },
    ]);
    renderView();
    await openBot("Ana");
    const card = await screen.findByRole("group", { name: "Request" });
    expect(card.closest("li")!.querySelector(".chat-author")!.textContent).toBe("Ana");

    // Only the finished reply offers it: not the person's message, the stopped reply or the request.
    const offers = screen.getAllByText(buttonNamed("Save as report"));
    expect(offers.map((b) => b.closest("li")!.getAttribute("data-message-id"))).toEqual(["m2"]);
    const refusals: Array<[string, string]> = [
      ["conflict", "There’s already a report with that name."],
      ["confidential", "A protected conversation cannot be saved as a report."],
      ["invalidName", "A report name has 1 to 40 characters: a to z, 0 to 9 and -."],
      ["stopped", "A stopped reply cannot be saved as a report."],
    ];
    fireEvent.click(offers[0]);
    const dialog = dialogTitled("Save as report");
    // Outside the conversation box, whose contained layout would hold its backdrop inside it.
    expect(dialog.closest(".bot-conversation")).toBeNull();
    fireEvent.input(within(dialog).getByLabelText(/Report name/), { target: { value: " plano " } });
    for (const [kind, text] of refusals) {
      answers.bots_home_save_reply = () => { throw { kind }; };
      fireEvent.click(within(dialog).getByText(buttonNamed("Save report")));
      await waitFor(() => expect(within(dialog).getByRole("alert").textContent).toBe(text));
    }
    answers = {};
    fireEvent.click(within(dialog).getByText(buttonNamed("Save report")));
    expect((await screen.findByRole("status")).textContent).toBe("Saved as the report plano");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sentArgs("bots_home_save_reply").at(-1)).toEqual({ id, thread, message: "m2", name: "plano" });
  });

  it("lists a bot made outside the window when the backend tells of it, with no timer while idle", async () => {
    addBot("Ana");
    (window as unknown as { webkit: unknown }).webkit = {
      messageHandlers: { tarnShell: { postMessage: async () => ({ ok: true, json: "null" }) } },
    };
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      renderView();
      await waitFor(() => expect(listed()).toEqual(["Ana"]));
      await waitFor(() => expect(sentArgs("channels_list")).toHaveLength(1));
      // Whatever the drawing asked for has run by then; a timer left would be one that reads again.
      await vi.advanceTimersByTimeAsync(10_000);
      expect(vi.getTimerCount()).toBe(0);
      const reads = sentArgs("bots_list").length;
      // `tarn-ide bot create` wrote a bot: the watch of the bots folder tells its id.
      const made = addBot("Bea");
      (window as unknown as { __tarnShell: { deliverEvent(n: string, p: string): void } }).__tarnShell.deliverEvent(
        "bot-connections-changed", JSON.stringify({ bot: made.id }));
      await waitFor(() => expect(listed()).toEqual(["Ana", "Bea"]));
      expect(sentArgs("bots_list")).toHaveLength(reads + 1);
    } finally {
      vi.useRealTimers();
      delete (window as unknown as { webkit?: unknown }).webkit;
    }
  });
});
