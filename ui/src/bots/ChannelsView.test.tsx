import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import { eventHandlers } from "../main_window/event_handlers";
import { endCapture, recordCapture, sentMarks } from "../performance/probe_test_kit";
import { toastStore } from "../toasts/toasts";
import type { BotSummary, ChatMessage } from "./bots_api";
import { BotsWorkspace } from "./BotPage";
import { BotsPanel } from "./BotsPanel";
import type { ChannelSummary } from "./channels_api";
import { layOutConversation } from "./chat_layout_kit";
import { bots, channels } from "./instance";
import { buttonNamed, dialogTitled } from "../test_queries";

// A small channel backend in memory, answering as the commands do. A sent
// message is stored and announced, then the call waits while the test plays
// the channel's answer through its events, as the channel chat would.
const BOTS: BotSummary[] = [
  { id: "ana", name: "Ana", color: "rose", provider: "claude", model: null, team: null },
  { id: "bea", name: "Bea", color: "teal", provider: "claude", model: null, team: null },
  { id: "caio", name: "Caio", color: "amber", provider: "chatgpt", model: null, team: null },
];
const NAME_RULE = "a channel needs a name of 1 to 40 characters, with letters or digits";
const ANSWERING = "the channel is answering: wait until its reply is written";

let channelList: ChannelSummary[];
let messagesOf: Map<string, ChatMessage[]>;
// The answer under way: the channel, whether a stop was asked, and how the waiting call ends.
let running: { id: string; stopAsked: boolean; end: (failure?: unknown) => void } | null;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;
let nextId: number;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
const sentArgs = (command: string) => sent.filter((c) => c.command === command).map((c) => c.args);
const refused = (message: string) => () => { throw { kind: "invalidBot", message }; };
const key = (id: string) => `channel:${id}`;
const emit = (name: string, payload: unknown) => act(() => eventHandlers[name]?.(payload));

function store(id: string, m: Omit<ChatMessage, "id" | "at"> & { id?: string }): ChatMessage {
  const message = { id: `m${nextId++}`, at: 1000 + nextId, ...m } as ChatMessage;
  const list = messagesOf.get(key(id)) ?? [];
  list.push(message);
  messagesOf.set(key(id), list);
  return message;
}

function page(args: Record<string, unknown>) {
  const all = messagesOf.get(args.conversation as string) ?? [];
  const end = args.before ? all.findIndex((m) => m.id === args.before) : all.length;
  const start = Math.max(0, end - (args.limit as number));
  const messages = all.slice(start, end);
  return { messages, olderCursor: start > 0 ? messages[0].id : null, newerCursor: null, pendingRequests: [] };
}

function chat(id: string, text: string): Promise<null> {
  if (!text.trim() || text.trim().length > 4000) throw { kind: "invalidBot", message: "a message needs 1 to 4000 characters" };
  if (running) throw { kind: "invalidBot", message: ANSWERING };
  const m = store(id, { author: "user", text: text.trim(), speaker: null });
  eventHandlers["chat-message-added"]?.({ thread: key(id), message: m });
  return new Promise((resolve, reject) => {
    running = { id, stopAsked: false, end: (failure) => { running = null; if (failure) reject(failure); else resolve(null); } };
  });
}

function backend(command: string, args: Record<string, unknown>): unknown {
  const id = args.id as string;
  switch (command) {
    case "bots_list": return BOTS;
    case "channels_list": return [...channelList].sort((a, b) => (a.name < b.name ? -1 : 1));
    case "channels_create": {
      const form = args.channel as { name: string; members: string[] };
      const made = form.name.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
      if (!made) throw { kind: "invalidBot", message: NAME_RULE };
      const channel = { id: made, name: form.name.trim(), members: form.members };
      channelList.push(channel);
      return channel;
    }
    case "channels_update_members": {
      const channel = { ...channelList.find((c) => c.id === id)!, members: args.members as string[] };
      channelList = channelList.map((c) => (c.id === id ? channel : c));
      return channel;
    }
    case "channels_delete": {
      if (running?.id === id) throw { kind: "invalidBot", message: ANSWERING };
      channelList = channelList.filter((c) => c.id !== id);
      return null;
    }
    case "channels_chat": return chat(id, args.text as string);
    case "channels_stop": {
      if (running?.id !== id) return false;
      running.stopAsked = true;
      return true;
    }
    case "bots_conversation_page": return page(args);
    case "bots_activity": return { revision: 0, runs: [], removedReplies: [] };
    case "bots_get": return { ...BOTS.find((b) => b.id === id), title: null, instructions: "", folder: `/b/${id}` };
    case "bots_threads": return [{ id: "t1", title: "", createdAt: 1, updatedAt: 1 }];
    case "bots_turns": case "bots_work": case "bots_workers": case "bots_running_commands": return [];
    case "bots_approval_mode": return "ask";
    default: return null;
  }
}

// The channel's side of an answer, one event at a time.
const play = {
  status: (id: string, phase: string, author: string | null = null, waiting: string[] = []) =>
    emit("channel-status", { thread: key(id), phase, author, waiting }),
  delta: (id: string, author: string, text: string) => emit("bot-reply-delta", { thread: key(id), author, text }),
  saved: (id: string, m: Omit<ChatMessage, "id" | "at">) => emit("chat-message-added", { thread: key(id), message: store(id, m) }),
  end: (failure?: unknown) => act(() => running!.end(failure)),
};

beforeEach(() => {
  toastStore.set([]);
  bots.reset();
  channels.reset();
  sent.length = 0;
  answers = {};
  channelList = [];
  messagesOf = new Map();
  running = null;
  nextId = 1;
  setBridge(async (command, args) => {
    sent.push({ command, args });
    const answer = answers[command];
    return structuredClone(await (answer ? answer(args) : backend(command, args)));
  });
});
let undoLayout = () => {};
beforeEach(() => { undoLayout = layOutConversation({ box: 2000, row: 40 }); });
afterEach(() => {
  cleanup();
  undoLayout();
});

function renderView() {
  return render(<div><BotsPanel /><BotsWorkspace /></div>);
}

const channelRows = () => [...document.querySelectorAll(".channel-row")].map((row) => ({
  name: row.querySelector(".row-name")!.textContent,
  dots: [...row.querySelectorAll(".bot-dot")].map((d) => d.className.replace("bot-dot ", "")),
}));
const rows = () => [...document.querySelectorAll(".bot-conversation .chat-message")].map((row) => [
  row.querySelector(".chat-author")?.textContent, row.querySelector(".chat-text")?.textContent ?? "",
  ...(row.querySelector(".chat-note") ? [row.querySelector(".chat-note")!.textContent] : []),
]);
const statusLine = () => document.querySelector(".channel-status")!.textContent;
const button = (name: string) => screen.queryByRole("button", { name }) as HTMLButtonElement | null;

async function openChannel(channel: ChannelSummary) {
  channelList.push(channel);
  renderView();
  fireEvent.click(await screen.findByRole("button", { name: new RegExp(channel.name) }));
  await screen.findByRole("heading", { name: channel.name });
  await waitFor(() => expect(sentArgs("bots_conversation_page")).toHaveLength(1));
  return screen.getByLabelText("Message") as HTMLTextAreaElement;
}

async function send(box: HTMLTextAreaElement, text: string) {
  fireEvent.input(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: "Enter" });
  await waitFor(() => expect(sentArgs("channels_chat").length).toBeGreaterThan(0));
}

describe("channels in the bots panel", () => {
  it("lists the channels with their members' dots and makes one from the form, keeping it on a refusal", async () => {
    channelList.push({ id: "design", name: "Design", members: ["bea", "ana", "gone"] });
    renderView();
    await waitFor(() => expect(channelRows()).toEqual([{ name: "Design", dots: ["bot-color-teal", "bot-color-rose", "bot-dot-unknown"] }]));

    fireEvent.click(screen.getByText(buttonNamed("New channel")));
    const dialog = dialogTitled("New channel");
    const name = within(dialog).getByLabelText(/^Name/) as HTMLInputElement;
    expect(name.maxLength).toBe(40);
    fireEvent.input(name, { target: { value: "!!!" } });
    // Picked in this order: they answer in it.
    fireEvent.click(within(dialog).getByLabelText("Caio"));
    fireEvent.click(within(dialog).getByLabelText("Ana"));
    expect(dialog.textContent).toContain("They answer in this order: Caio, Ana.");
    fireEvent.click(within(dialog).getByText(buttonNamed("Create channel")));
    expect((await within(dialog).findByRole("alert")).textContent).toBe(NAME_RULE);
    expect(name.value).toBe("!!!");
    expect((within(dialog).getByLabelText("Caio") as HTMLInputElement).checked).toBe(true);
    expect((within(dialog).getByLabelText("Bea") as HTMLInputElement).checked).toBe(false);

    fireEvent.input(name, { target: { value: "Team A" } });
    fireEvent.click(within(dialog).getByText(buttonNamed("Create channel")));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sentArgs("channels_create")).toEqual([
      { channel: { name: "!!!", members: ["caio", "ana"] } },
      { channel: { name: "Team A", members: ["caio", "ana"] } },
    ]);
    // The new channel is listed and open, its members in the header.
    expect(channelRows().map((r) => r.name)).toEqual(["Design", "Team A"]);
    expect(await screen.findByRole("heading", { name: "Team A" })).toBeTruthy();
    expect(screen.getByRole("list", { name: "Members" }).textContent).toBe("CaioAna");
    expect(document.querySelector(".channel-row.selected .row-name")!.textContent).toBe("Team A");
    expect(await screen.findByText("No messages in this channel yet")).toBeTruthy();
  });

  it("opens a bot or a channel in the main area, never both", async () => {
    channelList.push({ id: "design", name: "Design", members: ["ana"] });
    renderView();
    fireEvent.click(await screen.findByText(buttonNamed(/Design/)));
    expect(await screen.findByRole("region", { name: "Channel" })).toBeTruthy();
    fireEvent.click(screen.getByText(buttonNamed(/^Ana/)));
    expect(await screen.findByRole("region", { name: "Bot" })).toBeTruthy();
    await screen.findByRole("heading", { name: "Ana" });
    expect(document.querySelector(".channel-row.selected")).toBeNull();
    expect(document.querySelector(".bot-row.selected .row-name")!.textContent).toBe("Ana");
    fireEvent.click(screen.getByText(buttonNamed(/Design/)));
    expect(await screen.findByRole("heading", { name: "Design" })).toBeTruthy();
    expect(bots.store.get().selectedId).toBeNull();
    expect(document.querySelectorAll(".selected .row-name").length).toBe(1);
  });
});

describe("a channel's page", () => {
  it("marks each reply with its bot, a former member by its id, and shows notes and stopped replies", async () => {
    store("design", { author: "user", text: "Who takes the logo?", speaker: null });
    store("design", { author: "bot", text: "I will.", speaker: "ana" });
    store("design", { author: "bot", text: "Old answer.", speaker: "caio" });
    store("design", { author: "error", text: "Claude Code did not respond in time.", speaker: "bea" });
    store("design", { author: "error", text: "Could not decide who answers.", speaker: null });
    store("design", { author: "bot", text: "Half a", speaker: "bea", stopped: true });
    await openChannel({ id: "design", name: "Design", members: ["ana", "bea"] });
    await waitFor(() => expect(rows()).toEqual([
      ["You", "Who takes the logo?"],
      ["Ana", "I will."],
      ["caio", "Old answer."],
      ["Bea", "Claude Code did not respond in time.", "The answer failedRetry"],
      ["Channel", "Could not decide who answers."],
      ["Bea", "Half a", "Stopped"],
    ]));
    expect(sentArgs("bots_conversation_page")[0]).toEqual({ conversation: "channel:design", before: null, around: null, after: null, limit: 30 });
    const marks = [...document.querySelectorAll(".chat-speaker")].map((s) => [s.getAttribute("data-speaker"), s.querySelector(".bot-dot")?.className ?? null]);
    expect(marks).toEqual([
      ["ana", "bot-dot bot-color-rose"], ["caio", null], ["bea", "bot-dot bot-color-teal"], ["bea", "bot-dot bot-color-teal"],
    ]);
    expect(screen.getAllByRole("note").map((n) => n.textContent)).toEqual(["Could not decide who answers."]);
  });

  it("shows a member's failed answer as its own, and Retry asks it again in the failure's place", async () => {
    store("design", { author: "user", text: "@bea hello", speaker: null });
    const failed = store("design", { author: "error", text: "Claude Code is not signed in: run `claude` once in a terminal to sign in", speaker: "bea" });
    await openChannel({ id: "design", name: "Design", members: ["ana", "bea"] });
    const row = () => document.querySelector(`[data-message-id="${failed.id}"]`);
    await waitFor(() => expect(row()).toBeTruthy());
    expect(row()!.querySelector(".chat-speaker")!.textContent).toBe("Bea");
    expect(row()!.querySelector(".bot-dot")!.className).toBe("bot-dot bot-color-teal");
    expect(within(row() as HTMLElement).getByText("The answer failed", { exact: false })).toBeTruthy();
    // Without a project open there is no folder to sign in from.
    expect(within(row() as HTMLElement).queryByRole("button", { name: "Open a terminal" })).toBeNull();

    answers.channels_retry = (args) => new Promise((resolve, reject) => {
      messagesOf.set(key("design"), messagesOf.get(key("design"))!.filter((m) => m.id !== args.message));
      running = { id: "design", stopAsked: false, end: (failure) => { running = null; if (failure) reject(failure); else resolve(null); } };
    });
    fireEvent.click(within(row() as HTMLElement).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(sentArgs("channels_retry")).toEqual([{ id: "design", message: failed.id }]));
    await waitFor(() => expect(row()).toBeNull());
    expect(button("Stop")).toBeTruthy();
    await play.status("design", "answering", "bea", []);
    await play.saved("design", { author: "bot", text: "Hello!", speaker: "bea" });
    await play.status("design", "idle");
    await play.end();
    await waitFor(() => expect(button("Stop")).toBeNull());
    expect(rows()).toEqual([["You", "@bea hello"], ["Bea", "Hello!"]]);

    // A refused retry leaves the failure where it stood, and says why.
    const again = store("design", { author: "error", text: "Claude did not answer in time", speaker: "ana" });
    await play.saved("design", { author: "user", text: "later", speaker: null });
    await emit("chat-message-added", { thread: key("design"), message: again });
    answers.channels_retry = refused(ANSWERING);
    fireEvent.click(within(document.querySelector(`[data-message-id="${again.id}"]`) as HTMLElement).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(toastStore.get().length).toBe(1));
    await waitFor(() => expect(document.querySelector(`[data-message-id="${again.id}"]`)).toBeTruthy());
  });

  it("pages older messages of the channel with its key", async () => {
    for (let n = 1; n <= 45; n++) store("design", { author: n % 2 ? "user" : "bot", text: `message ${n}`, speaker: n % 2 ? null : "ana" });
    await openChannel({ id: "design", name: "Design", members: ["ana"] });
    await waitFor(() => expect(channels.store.get().messages).toHaveLength(45));
    expect(sentArgs("bots_conversation_page").map((a) => [a.conversation, a.before])).toEqual([["channel:design", null], ["channel:design", "m16"]]);
    expect(rows()[0]).toEqual(["You", "message 1"]);
  });

  it("follows an answer through its events: routing, members answering in turn, their pieces, their replies, idle", async () => {
    const box = await openChannel({ id: "team", name: "Team", members: ["ana", "bea"] });
    expect(statusLine()).toBe("");
    await send(box, "  Plans for today?  ");
    expect(sentArgs("channels_chat")).toEqual([{ id: "team", text: "  Plans for today?  " }]);
    // The page is not held while the answer runs: the person's message shows at once.
    await waitFor(() => expect(rows()).toEqual([["You", "Plans for today?"]]));
    expect(box.value).toBe("");
    expect(button("Stop")).toBeTruthy();
    expect(button("Send")!.disabled).toBe(true);

    await play.status("team", "routing");
    expect(statusLine()).toBe("Choosing who answers…");
    await play.status("team", "answering", "ana", ["bea"]);
    expect(statusLine()).toBe("Ana is answering, then Bea");
    const live = () => screen.queryAllByLabelText("Reply being written").map((r) => [r.querySelector(".chat-author")!.textContent, r.textContent]);
    await waitFor(() => expect(live()).toEqual([["Ana", "AnaWriting…"]]));
    await play.delta("team", "ana", "First ");
    await play.delta("team", "ana", "the logo.");
    await waitFor(() => expect(live()).toEqual([["Ana", "AnaFirst the logo."]]));
    // Another channel's events change nothing here.
    await play.delta("other", "ana", "elsewhere");
    await play.saved("other", { author: "bot", text: "elsewhere", speaker: "ana" });

    await play.saved("team", { author: "bot", text: "First the logo.", speaker: "ana" });
    await waitFor(() => expect(live()).toEqual([]));
    expect(rows()).toEqual([["You", "Plans for today?"], ["Ana", "First the logo."]]);
    // The same message announced twice is shown once.
    const again = messagesOf.get(key("team"))!.at(-1)!;
    await emit("chat-message-added", { thread: key("team"), message: again });
    expect(rows()).toHaveLength(2);

    await play.status("team", "answering", "bea", []);
    expect(statusLine()).toBe("Bea is answering");
    await play.delta("team", "bea", "Then @ana's icons.");
    await play.saved("team", { author: "bot", text: "Then @ana's icons.", speaker: "bea" });
    await play.status("team", "answering", "ana", []);
    await play.saved("team", { author: "bot", text: "Fine.", speaker: "ana" });
    await play.status("team", "idle");
    expect(statusLine()).toBe("");
    expect(live()).toEqual([]);
    expect(button("Stop")).toBeTruthy();
    await play.end();
    await waitFor(() => expect(button("Stop")).toBeNull());
    expect(rows().map((r) => r[0])).toEqual(["You", "Ana", "Bea", "Ana"]);

    // A refused message comes back to the box with the channel's own words.
    fireEvent.input(box, { target: { value: "And tomorrow?" } });
    answers.channels_chat = refused(ANSWERING);
    fireEvent.click(button("Send")!);
    expect((await screen.findByRole("alert")).textContent).toBe(ANSWERING);
    expect(box.value).toBe("And tomorrow?");
  });

  it("keeps each member's pieces under that member while two replies are written at once", async () => {
    const box = await openChannel({ id: "team", name: "Team", members: ["ana", "bea"] });
    await send(box, "Both of you, please");
    await play.status("team", "answering", "ana", ["bea"]);
    const live = () => screen.queryAllByLabelText("Reply being written").map((r) => [r.querySelector(".chat-author")!.textContent, r.textContent]);
    await play.delta("team", "ana", "Logo ");
    await play.delta("team", "bea", "Icons ");
    await play.delta("team", "ana", "first.");
    await play.delta("team", "bea", "then.");
    await waitFor(() => expect(live()).toEqual([["Ana", "AnaLogo first."], ["Bea", "BeaIcons then."]]));
    // One member's saved reply leaves the other's still being written.
    await play.saved("team", { author: "bot", text: "Logo first.", speaker: "ana" });
    await waitFor(() => expect(live()).toEqual([["Bea", "BeaIcons then."]]));
  });

  it("stops the answer being written: the reply keeps what was written, marked stopped", async () => {
    const box = await openChannel({ id: "team", name: "Team", members: ["ana", "bea"] });
    await send(box, "Long story please");
    await play.status("team", "routing");
    await play.status("team", "answering", "ana", ["bea"]);
    await play.delta("team", "ana", "Once upon");
    fireEvent.click(button("Stop")!);
    await waitFor(() => expect(sentArgs("channels_stop")).toEqual([{ id: "team" }]));
    expect(running!.stopAsked).toBe(true);
    await play.saved("team", { author: "bot", text: "Once upon", speaker: "ana", stopped: true });
    await play.status("team", "idle");
    await play.end();
    await waitFor(() => expect(button("Stop")).toBeNull());
    expect(rows()).toEqual([["You", "Long story please"], ["Ana", "Once upon", "Stopped"]]);
  });

  it("ends the answer when its command fails after the message was stored, telling why", async () => {
    const box = await openChannel({ id: "team", name: "Team", members: ["ana", "bea"] });
    await send(box, "Hello");
    await play.status("team", "routing");
    await play.status("team", "answering", "ana", ["bea"]);
    await play.delta("team", "ana", "Hi");
    const broken = "could not read or write the conversation database: disk I/O error";
    await play.end({ kind: "invalidBot", message: broken });
    expect((await screen.findByRole("alert")).textContent).toBe(broken);
    // No "idle" comes after a failure: the page clears the answer itself, and the stored message is not put back.
    expect(statusLine()).toBe("");
    expect(screen.queryAllByLabelText("Reply being written")).toEqual([]);
    expect(button("Stop")).toBeNull();
    expect(box.value).toBe("");
  });

  it("changes the members, and deletes only after a confirmation, telling a refusal while it answers", async () => {
    const box = await openChannel({ id: "team", name: "Team", members: ["ana", "bea"] });
    fireEvent.click(button("Members…")!);
    const members = dialogTitled("Members of Team");
    fireEvent.click(within(members).getByLabelText("Ana"));
    fireEvent.click(within(members).getByLabelText("Caio"));
    fireEvent.click(within(members).getByText(buttonNamed("Save members")));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(sentArgs("channels_update_members")).toEqual([{ id: "team", members: ["bea", "caio"] }]);
    expect(screen.getByRole("list", { name: "Members" }).textContent).toBe("BeaCaio");

    await send(box, "Hello");
    await play.status("team", "routing");
    fireEvent.click(button("Delete channel…")!);
    const confirm = dialogTitled("Delete channel");
    expect(confirm.textContent).toContain("Delete “Team” with its conversation? Its bots stay. This cannot be undone.");
    fireEvent.click(within(confirm).getByText(buttonNamed("Delete channel")));
    await waitFor(() => expect(toastStore.get().map((t) => [t.title, t.description])).toEqual([["Could not delete the channel", ANSWERING]]));
    expect(channelRows().map((r) => r.name)).toEqual(["Team"]);
    expect(screen.getByRole("heading", { name: "Team" })).toBeTruthy();

    await play.status("team", "idle");
    await play.end();
    fireEvent.click(button("Delete channel…")!);
    fireEvent.click(within(dialogTitled("Delete channel")).getByText(buttonNamed("Delete channel")));
    await waitFor(() => expect(channelRows()).toEqual([]));
    expect(sentArgs("channels_delete")).toEqual([{ id: "team" }, { id: "team" }]);
    expect(screen.queryByRole("heading", { name: "Team" })).toBeNull();
    expect(screen.getByText("No channels yet")).toBeTruthy();
  });
});

describe("a channel while a performance capture records", () => {
  beforeEach(() => recordCapture(6));
  afterEach(endCapture);
  const marks = () => sentMarks(() => sentArgs("performance_ui_observations"));

  it("marks a piece of a reply streaming into the open channel, not one of another channel", async () => {
    const box = await openChannel({ id: "team", name: "Team", members: ["ana", "bea"] });
    await send(box, "Plans for today?");
    await play.status("team", "answering", "ana", []);
    await play.delta("other", "ana", "elsewhere");
    expect(await marks()).toEqual([]);
    await play.delta("team", "ana", "First ");
    expect(await marks()).toEqual(["6 botStream"]);
    await play.end();
  });
});
