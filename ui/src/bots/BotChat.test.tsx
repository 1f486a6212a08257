import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setBridge } from "../ipc/bridge";
import { eventHandlers } from "../main_window/event_handlers";
import { terminalActions } from "../main_window/terminals";
import { endCapture, recordCapture, sentMarks } from "../performance/probe_test_kit";
import { workspace } from "../projects/instance";
import { toastStore } from "../toasts/toasts";
import type { ActivityRun, ChatMessage, TurnRecord } from "./bots_api";
import { BotsWorkspace } from "./BotPage";
import { bots } from "./instance";
import { BAD_IMAGE } from "./MessageBox";
import { layOutConversation } from "./chat_layout_kit";
import { buttonNamed } from "../test_queries";

const BOT = "ana";
const THREAD = "t1";
const KEY = `bot:${BOT}:${THREAD}`;

// One bot thread as the turn machine keeps it: a send to a free thread runs it
// and answers once every queued turn is written; a send while it answers
// queues. The test writes the running answer piece by piece with `write` and
// ends it with `finish`, as an engine would.
let messages: ChatMessage[];
let turns: TurnRecord[];
let title: string;
let written: string;
let stopAsked: boolean;
let runs: ActivityRun[];
let revision: number;
// Calls that wait for the run to end, and whether the thread answers in this "process".
let waiting: Array<() => void>;
let answering: boolean;
const sent: Array<{ command: string; args: Record<string, unknown> }> = [];
let refusals: Record<string, { kind: string; message: string }>;
const sentArgs = (command: string) => sent.filter((c) => c.command === command).map((c) => c.args);
const emit = (name: string, payload: unknown) => eventHandlers[name]?.(payload);
const changed = () => emit("bot-turns-changed", { thread: KEY });
const running = () => turns.find((t) => t.state === "running");

function startNext(): void {
  const next = turns.find((t) => t.state === "queued");
  if (!next) {
    // The run has ended: every call waiting on it learns its answer.
    answering = false;
    for (const done of waiting.splice(0)) done();
    return;
  }
  answering = true;
  next.state = "running";
  written = "";
  stopAsked = false;
  if (!messages.some((m) => m.id === next.question.id)) messages.push(next.question);
  changed();
}

function answerOf(turn: string): string {
  return messages.find((m) => m.id === `${turn}:reply`)?.text ?? "";
}

function write(piece: string): void {
  written += piece;
  emit("bot-reply-delta", { thread: KEY, author: BOT, text: piece });
}

function finish(): void {
  const turn = running()!;
  messages.push({ id: `${turn.question.id}:reply`, author: "bot", text: written, at: 2000, speaker: null, ...(stopAsked ? { stopped: true } : {}) });
  turns = turns.filter((t) => t !== turn);
  if (!title) title = "Plans for the week";
  changed();
  startNext();
}

// A turn left running by an earlier run of the program becomes interrupted.
function settle(): void {
  for (const t of turns.filter((t) => t.state === "running")) {
    t.state = "interrupted";
    if (!messages.some((m) => m.id === t.question.id)) messages.push(t.question);
  }
}

// The engine of the running turn ends before its answer: the turn stays, interrupted, and the run goes on.
function interrupt(): void {
  running()!.state = "interrupted";
  changed();
  startNext();
}

// Runs the thread when it is free; the answer is `answer()` once the run ends.
function runThread(answer: () => unknown): Promise<unknown> {
  settle();
  return new Promise((done, refuse) => {
    waiting.push(() => {
      try { done(answer()); } catch (e) { refuse(e); }
    });
    startNext();
  });
}

const answered = (turn: string) => () => {
  if (turns.some((t) => t.question.id === turn && t.state === "interrupted")) {
    throw { kind: "turnInterrupted", message: "the answer to that message was interrupted: retry it on purpose" };
  }
  return { status: "answered", reply: { ok: true, text: answerOf(turn) } };
};

function submit(turn: string, text: string, image?: { name: string }): Promise<unknown> | unknown {
  const question: ChatMessage = { id: turn, author: "user", text: text.trim(), at: 1000, speaker: null,
    ...(image ? { image: { id: "i1", name: image.name, width: 1, height: 1, provider: "claude" } } : {}) };
  turns.push({ question, state: "queued" });
  if (answering) {
    changed();
    return { status: "queued" };
  }
  return runThread(answered(turn));
}

function backend(command: string, args: Record<string, unknown>): unknown {
  const refusal = refusals[command];
  if (refusal) throw refusal;
  switch (command) {
    case "bots_get": return { id: BOT, name: "Ana", title: null, color: "sky", provider: "claude", model: null, instructions: "", folder: "/b", team: null };
    case "bots_threads": return [{ id: THREAD, title, createdAt: 1, updatedAt: 1 }];
    case "bots_conversation_page": return { messages: [...messages], olderCursor: null, newerCursor: null, pendingRequests: [] };
    case "bots_turns": return structuredClone(turns);
    case "bots_activity": return { revision, runs: runs.filter(() => args.after === null || revision > (args.after as number)), removedReplies: [] };
    case "bots_queue_send": return submit(args.turn as string, args.text as string);
    case "bots_send_image": return submit(args.turn as string, args.text as string, args.image as { name: string });
    case "bots_read_image": return { mime: "image/png", data: "iVBORw0KGgo=" };
    case "bots_stop":
    case "bots_stop_turn": {
      if (!answering || (command === "bots_stop_turn" && running()!.question.id !== args.turn)) return false;
      stopAsked = true;
      return true;
    }
    case "bots_stop_and_send": {
      if (answering && args.stopTurn && running()?.question.id === args.stopTurn) stopAsked = true;
      return submit(args.turn as string, args.text as string);
    }
    case "bots_retry": {
      let turn = turns.find((t) => t.question.id === args.turn && t.state === "interrupted");
      const failed = messages.findIndex((m) => m.id === `${args.turn}-reply` && m.author === "error");
      if (!turn && failed >= 0) {
        messages.splice(failed, 1);
        turn = { question: messages.find((m) => m.id === args.turn)!, state: "interrupted" };
        turns.push(turn);
      }
      if (!turn) throw { kind: "turnNotInterrupted", message: "that message was not interrupted, so there is nothing to retry" };
      turn.state = "queued";
      if (answering) { changed(); return { status: "queued" }; }
      return runThread(answered(turn.question.id));
    }
    case "bots_queue_run": return answering ? null : runThread(() => null);
    case "bots_approve_access": {
      // The bot is woken in a turn that has no record: its pieces stream, then its reply is stored.
      const card = messages.find((m) => m.id === args.messageId)!;
      card.request = { ...card.request!, state: "approved" };
      write("Back ");
      write("to work.");
      messages.push({ id: "wake-reply", author: "bot", text: "Back to work.", at: 3000, speaker: null });
      changed();
      return { ok: true, text: "Back to work." };
    }
    case "bots_deny_access": {
      const card = messages.find((m) => m.id === args.messageId)!;
      card.request = { ...card.request!, state: "denied" };
      changed();
      return null;
    }
    case "bots_queue_cancel": {
      turns = turns.filter((t) => !(t.question.id === args.turn && t.state === "queued"));
      changed();
      return null;
    }
    case "bots_queue_clear": {
      const before = turns.length;
      turns = turns.filter((t) => t.state !== "queued");
      changed();
      return before - turns.length;
    }
    case "create_terminal":
      return { id: "s1", worktreePath: args.worktreePath, command: args.command, shell: "/bin/bash", running: true, hibernated: false,
        exitCode: null, startedAt: 1, harness: "claude", agentStatus: null, restorable: false, title: null };
    default: return null;
  }
}

beforeEach(() => {
  toastStore.set([]);
  bots.reset();
  sent.length = 0;
  messages = [];
  turns = [];
  title = "";
  written = "";
  stopAsked = false;
  runs = [];
  revision = 0;
  waiting = [];
  answering = false;
  refusals = {};
  setBridge(async (command, args) => {
    sent.push({ command, args });
    return structuredClone(await backend(command, args));
  });
});
// A box tall enough for every message these tests write.
let undoLayout = () => {};
beforeEach(() => { undoLayout = layOutConversation({ box: 2000, row: 40 }); });
afterEach(() => {
  cleanup();
  undoLayout();
});

async function openThread() {
  render(<BotsWorkspace />);
  await bots.select(BOT);
  return screen.getByLabelText("Message") as HTMLTextAreaElement;
}

function type(box: HTMLTextAreaElement, text: string) {
  fireEvent.input(box, { target: { value: text } });
}

const storedTexts = () =>
  [...document.querySelectorAll(".bot-conversation .chat-message:not(.live-reply) .chat-text")].map((e) => e.textContent);
const live = () => screen.queryByRole("listitem", { name: "Reply being written" });

function png(name: string, bytes = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]) {
  return new File([new Uint8Array(bytes)], name, { type: "image/png" });
}

describe("bot chat", () => {
  it("answers a request's card, and the wake-up reply that follows is shown once, stored", async () => {
    messages = [{ id: "ask", author: "bot", text: "May I read shop?", at: 1000, speaker: BOT,
      request: { kind: "project", items: ["shop"], repoId: "r1", state: "pending" } }];
    await openThread();
    const card = await screen.findByRole("group", { name: "Request" });
    expect(within(card).getByText("Access to a project")).toBeTruthy();
    expect(within(card).getByText("shop")).toBeTruthy();
    fireEvent.click(within(card).getByText(buttonNamed("Approve")));
    await waitFor(() => expect(within(screen.getByRole("group", { name: "Request" })).getByText("Approved")).toBeTruthy());
    expect(sentArgs("bots_approve_access")).toEqual([{ id: BOT, thread: THREAD, messageId: "ask" }]);
    await waitFor(() => expect(storedTexts()).toEqual(["May I read shop?", "Back to work."]));
    expect(live()).toBeNull();
    expect(within(screen.getByRole("group", { name: "Request" })).queryByText(buttonNamed("Approve"))).toBeNull();
  });

  it("denies a request from its card without approving it", async () => {
    messages = [{ id: "ask", author: "bot", text: "May I run make?", at: 1000, speaker: BOT,
      request: { kind: "commands", items: ["make *"], repoId: null, state: "pending" } }];
    await openThread();
    const card = await screen.findByRole("group", { name: "Request" });
    expect(within(card).getByText("Permission to run commands")).toBeTruthy();
    fireEvent.click(within(card).getByText(buttonNamed("Deny")));
    await waitFor(() => expect(within(screen.getByRole("group", { name: "Request" })).getByText("Denied")).toBeTruthy());
    expect(sentArgs("bots_deny_access")).toEqual([{ id: BOT, thread: THREAD, messageId: "ask" }]);
    expect(sentArgs("bots_approve_access")).toEqual([]);
    expect(within(screen.getByRole("group", { name: "Request" })).queryByText(buttonNamed("Deny"))).toBeNull();
  });

  it("sends on Enter alone, and never an empty message", async () => {
    const box = await openThread();
    // `breaks`: the key is left to the text area, which makes the line break.
    const cases: Array<{ text: string; key: KeyboardEventInit; sends: boolean; breaks: boolean }> = [
      { text: "hello", key: { key: "Enter" }, sends: true, breaks: false },
      { text: "line one", key: { key: "Enter", shiftKey: true }, sends: false, breaks: true },
      { text: "composing", key: { key: "Enter", isComposing: true }, sends: false, breaks: true },
      { text: "   ", key: { key: "Enter" }, sends: false, breaks: false },
      { text: "tab", key: { key: "a" }, sends: false, breaks: true },
    ];
    for (const c of cases) {
      sent.length = 0;
      type(box, c.text);
      const kept = fireEvent.keyDown(box, c.key);
      const sends = sentArgs("bots_queue_send");
      expect(sends.length, c.text).toBe(c.sends ? 1 : 0);
      expect(kept, c.text).toBe(c.breaks);
      if (c.sends) {
        expect(sends[0]).toMatchObject({ id: BOT, thread: THREAD, text: c.text });
        expect(sends[0].turn).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
        expect(box.value).toBe("");
      }
    }
  });

  it("streams the reply in as its pieces arrive, and each answer of a queue is shown once", async () => {
    const box = await openThread();
    type(box, "first");
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("Answering…")).toBeTruthy());
    write("Hel");
    // A piece of another thread's reply is not this one's.
    emit("bot-reply-delta", { thread: `bot:${BOT}:t2`, author: BOT, text: "elsewhere" });
    write("lo");
    await waitFor(() => expect(within(live()!).getByText("Hello")).toBeTruthy());

    // A second message while the first is answered waits in the queue.
    type(box, "second");
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("Queued")).toBeTruthy());
    write(" there");
    await waitFor(() => expect(within(live()!).getByText("Hello there")).toBeTruthy());

    // The first answer is stored and the second starts at once: its pieces
    // alone make the live reply.
    finish();
    write("Again");
    await waitFor(() => expect(storedTexts()).toEqual(["first", "Hello there", "second"]));
    await waitFor(() => expect(within(live()!).getByText("Again")).toBeTruthy());
    expect(screen.queryByText("Queued")).toBeNull();

    finish();
    await waitFor(() => expect(storedTexts()).toEqual(["first", "Hello there", "second", "Again"]));
    expect(live()).toBeNull();
    // The thread's title, given once it was answered, shows in the list.
    expect(await screen.findByText(buttonNamed("Plans for the week"))).toBeTruthy();
  });

  it("draws a burst of pieces once a frame, in order, and an answer ended mid-burst once", async () => {
    // Frames run when the test says.
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => frames.push(callback));
    const frame = () => { for (const callback of frames.splice(0)) callback(0); };
    try {
      const box = await openThread();
      type(box, "first");
      fireEvent.keyDown(box, { key: "Enter" });
      await waitFor(() => expect(screen.getByText("Answering…")).toBeTruthy());
      // The first piece shows without waiting for a frame; those after it join at the next.
      write("One");
      await waitFor(() => expect(within(live()!).getByText("One")).toBeTruthy());
      for (const piece of [" two", " three"]) {
        write(piece);
        await Promise.resolve();
      }
      emit("bot-reply-delta", { thread: `bot:${BOT}:t2`, author: BOT, text: " elsewhere" });
      // The later pieces wait for the frame they asked for.
      await waitFor(() => expect(frames.length).toBeGreaterThan(0));
      expect(within(live()!).getByText("One")).toBeTruthy();
      frame();
      await waitFor(() => expect(within(live()!).getByText("One two three")).toBeTruthy());
      // A piece still waiting for its frame when the answer is stored is not shown twice.
      write(" four");
      finish();
      await waitFor(() => expect(storedTexts()).toEqual(["first", "One two three four"]));
      frame();
      await waitFor(() => expect(live()).toBeNull());
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("follows new rows while the reader is near the bottom, and a sent message brings the box down to it", async () => {
    messages = Array.from({ length: 30 }, (_, i) => ({ id: `m${i}`, author: i % 2 ? "bot" : "user", text: `message ${i}`,
      at: 1000 + i, speaker: i % 2 ? BOT : null }) as ChatMessage);
    undoLayout();
    undoLayout = layOutConversation({ box: 400, row: 40 });
    const field = await openThread();
    const box = screen.getByLabelText("Conversation");
    const bottom = () => box.scrollHeight - box.clientHeight;
    await waitFor(() => expect(storedTexts().at(-1)).toBe("message 29"));
    await waitFor(() => expect(box.scrollTop).toBe(bottom()));

    type(field, "hello");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(live()).toBeTruthy());
    await waitFor(() => expect(box.scrollTop).toBe(bottom()));
    // A few pixels up, the reader still reads the newest rows: the answer stored below is followed.
    box.scrollTop = bottom() - 20;
    await waitFor(() => expect(box.scrollTop).toBe(bottom() - 20));
    write("Hi there");
    finish();
    await waitFor(() => expect(storedTexts().at(-1)).toBe("Hi there"));
    await waitFor(() => expect(box.scrollTop).toBe(bottom()));

    // Scrolled far up, the person's own message still takes the box down to it.
    box.scrollTop = 0;
    await waitFor(() => expect(box.scrollTop).toBe(0));
    type(field, "and now?");
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(storedTexts().at(-1)).toBe("and now?"));
    await waitFor(() => expect(box.scrollTop).toBe(bottom()));
    finish();
  });

  it("stops the running answer, and stop-and-send stops it before the new message", async () => {
    const box = await openThread();
    type(box, "write a lot");
    fireEvent.keyDown(box, { key: "Enter" });
    write("Part one");
    const first = sentArgs("bots_queue_send")[0].turn;
    fireEvent.click(await screen.findByText(buttonNamed("Stop")));
    await waitFor(() => expect(stopAsked).toBe(true));
    // Asked by turn once the turns are read; before that, the thread's answer.
    expect([...sentArgs("bots_stop_turn"), ...sentArgs("bots_stop")]).toEqual([expect.objectContaining({ id: BOT, thread: THREAD })]);
    expect(sentArgs("bots_stop_turn").every((a) => a.turn === first)).toBe(true);
    finish();
    await waitFor(() => expect(screen.getByText("Stopped")).toBeTruthy());
    expect(screen.queryByText(buttonNamed("Stop"))).toBeNull();

    type(box, "again");
    fireEvent.keyDown(box, { key: "Enter" });
    const second = sentArgs("bots_queue_send")[1].turn;
    await waitFor(() => expect(screen.getByText("Answering…")).toBeTruthy());
    type(box, "something else");
    fireEvent.click(screen.getByText(buttonNamed("Stop and send")));
    await waitFor(() => expect(sentArgs("bots_stop_and_send")).toHaveLength(1));
    expect(sentArgs("bots_stop_and_send")[0]).toMatchObject({ id: BOT, thread: THREAD, stopTurn: second, text: "something else" });
    await waitFor(() => expect(screen.getByText("Queued")).toBeTruthy());
    finish();
    finish();
    await waitFor(() => expect(screen.getAllByText("Stopped")).toHaveLength(2));
  });

  it("stop and clear the queue empties the queue in one step before the stop, so no further turn starts", async () => {
    const box = await openThread();
    type(box, "write a lot");
    fireEvent.keyDown(box, { key: "Enter" });
    write("Part one");
    for (const text of ["next", "and then"]) {
      type(box, text);
      fireEvent.keyDown(box, { key: "Enter" });
    }
    await waitFor(() => expect(screen.getAllByText("Queued")).toHaveLength(2));
    fireEvent.click(screen.getByText(buttonNamed("Stop and clear the queue")));
    await waitFor(() => expect(stopAsked).toBe(true));
    const order = sent.map((c) => c.command).filter((c) => c.startsWith("bots_queue_c") || c.startsWith("bots_stop"));
    expect(order).toEqual(["bots_queue_clear", "bots_stop"]);
    expect(turns.filter((t) => t.state === "queued")).toEqual([]);
    expect(await screen.findByText("Stopped, and took 2 messages out of the queue.")).toBeTruthy();
    finish();
    await waitFor(() => expect(screen.getByText("Stopped")).toBeTruthy());
    expect(answering).toBe(false);
    expect(screen.queryByText("Queued")).toBeNull();
    expect(storedTexts()).toEqual(["write a lot", "Part one"]);
    expect(screen.queryByText(buttonNamed("Stop and clear the queue"))).toBeNull();
  });

  it("a plain stop says how many messages are still queued, whose answers start next", async () => {
    const box = await openThread();
    type(box, "write a lot");
    fireEvent.keyDown(box, { key: "Enter" });
    write("Part one");
    for (const text of ["next", "and then", "and more"]) {
      type(box, text);
      fireEvent.keyDown(box, { key: "Enter" });
    }
    await waitFor(() => expect(screen.getAllByText("Queued")).toHaveLength(3));
    fireEvent.click(screen.getByText(buttonNamed("Stop")));
    expect(await screen.findByText("Stopped. 3 messages are still queued and will be answered next.")).toBeTruthy();
    expect(sentArgs("bots_queue_clear")).toEqual([]);
    // The queue goes on; the notice leaves with the next message sent.
    finish();
    await waitFor(() => expect(screen.getAllByText("Queued")).toHaveLength(2));
    type(box, "last");
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(screen.queryByText(/still queued/)).toBeNull());
  });

  it("tells why the queue could not be cleared, and still stops", async () => {
    const box = await openThread();
    type(box, "write a lot");
    fireEvent.keyDown(box, { key: "Enter" });
    write("Part one");
    type(box, "next");
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("Queued")).toBeTruthy());
    refusals.bots_queue_clear = { kind: "bots", message: "could not read or write the bot's folder: disk full" };
    fireEvent.click(screen.getByText(buttonNamed("Stop and clear the queue")));
    expect(await screen.findByText("could not read or write the bot's folder: disk full")).toBeTruthy();
    expect(stopAsked).toBe(true);
    expect(screen.getByText("Queued")).toBeTruthy();
  });

  it("signs a failed answer as the bot's and retries it in its place", async () => {
    const asked: ChatMessage = { id: "t9", author: "user", text: "hello", at: 900, speaker: null };
    const sentence = "Claude Code is not signed in: run `claude` once in a terminal to sign in";
    messages = [asked, { id: "t9-reply", author: "error", text: sentence, at: 901, speaker: null }];
    await openThread();
    const row = (await screen.findByText(sentence)).closest("li")!;
    expect(within(row).getByText("Ana")).toBeTruthy();
    expect(within(row).queryByText("Error")).toBeNull();
    expect(within(row).getByText("The answer failed")).toBeTruthy();
    // The sign-in runs in a terminal of the worktree at hand, brought in front of the chat.
    expect(within(row).queryByText(buttonNamed("Open a terminal"))).toBeNull();
    let shown = false;
    terminalActions.current.showTerminals = () => { shown = true; };
    workspace.selectWorktree("/w");
    fireEvent.click(await within(row).findByText(buttonNamed("Open a terminal")));
    await waitFor(() => expect(shown).toBe(true));
    expect(sentArgs("create_terminal")).toMatchObject([{ worktreePath: "/w", command: "claude" }]);
    workspace.selectWorktree(null);
    fireEvent.click(within(row).getByText(buttonNamed("Retry")));
    await waitFor(() => expect(screen.getByText("Answering…")).toBeTruthy());
    expect(sentArgs("bots_retry")).toEqual([{ id: BOT, thread: THREAD, turn: "t9" }]);
    expect(screen.queryByText(sentence)).toBeNull();
    write("Hi there.");
    finish();
    await waitFor(() => expect(screen.getByText("Hi there.")).toBeTruthy());
    expect(screen.queryByText(buttonNamed("Retry"))).toBeNull();
  });

  it("retries an interrupted turn and cancels a queued one", async () => {
    const lost: ChatMessage = { id: "lost", author: "user", text: "where was I", at: 900, speaker: null };
    messages = [lost];
    turns = [{ question: lost, state: "interrupted" }];
    await openThread();
    const row = (await screen.findByText("where was I")).closest("li")!;
    expect(within(row).getByText("The answer was interrupted")).toBeTruthy();
    fireEvent.click(within(row).getByText(buttonNamed("Retry")));
    await waitFor(() => expect(screen.getByText("Answering…")).toBeTruthy());
    expect(sentArgs("bots_retry")).toEqual([{ id: BOT, thread: THREAD, turn: "lost" }]);

    const box = screen.getByLabelText("Message") as HTMLTextAreaElement;
    type(box, "never mind");
    fireEvent.keyDown(box, { key: "Enter" });
    const queued = (await screen.findByText("Queued")).closest("li")!;
    fireEvent.click(within(queued).getByText(buttonNamed("Cancel")));
    await waitFor(() => expect(screen.queryByText("never mind")).toBeNull());
    expect(sentArgs("bots_queue_cancel")).toEqual([{ id: BOT, thread: THREAD, turn: sentArgs("bots_queue_send")[0].turn }]);
    write("Here.");
    finish();
    await waitFor(() => expect(storedTexts()).toEqual(["where was I", "Here."]));
    expect(screen.queryByText("The answer was interrupted")).toBeNull();
    // Nothing was waiting to run when the thread opened.
    expect(sentArgs("bots_queue_run")).toEqual([]);
  });

  it("settles a turn an earlier run left answering when the thread opens, and answers what waited behind it", async () => {
    const lost: ChatMessage = { id: "lost", author: "user", text: "before the crash", at: 900, speaker: null };
    const later: ChatMessage = { id: "later", author: "user", text: "and after", at: 901, speaker: null };
    messages = [lost];
    turns = [{ question: lost, state: "running" }, { question: later, state: "queued" }];
    await openThread();
    await waitFor(() => expect(screen.getByText("The answer was interrupted")).toBeTruthy());
    expect(sentArgs("bots_queue_run")).toEqual([{ id: BOT, thread: THREAD }]);
    write("Answered late.");
    finish();
    await waitFor(() => expect(storedTexts()).toEqual(["before the crash", "and after", "Answered late."]));
    expect(within(screen.getByText("before the crash").closest("li")!).getByRole("button", { name: "Retry" })).toBeTruthy();
  });

  // The box empty, or the next message begun while the answer was written.
  it.each(["", "next one"])("leaves the box as it was (%j) when an answer is interrupted: the message is stored with its own Retry", async (begun) => {
    const box = await openThread();
    type(box, "hello");
    fireEvent.keyDown(box, { key: "Enter" });
    await screen.findByText("Answering…");
    type(box, begun);
    interrupt();
    const row = (await screen.findByText("The answer was interrupted")).closest("li")!;
    await waitFor(() => expect(document.querySelector(".turn-sending")).toBeNull());
    expect([box.value, screen.queryByRole("alert")]).toEqual([begun, null]);
    fireEvent.click(within(row).getByText(buttonNamed("Retry")));
    await screen.findByText("Answering…");
    write("Hi.");
    finish();
    await waitFor(() => expect(storedTexts()).toEqual(["hello", "Hi."]));
    expect([box.value, screen.queryByRole("alert"), toastStore.get()]).toEqual([begun, null, []]);
    expect(sentArgs("bots_queue_send").map((a) => a.text)).toEqual(["hello"]);
  });

  it("shows a refusal's own text under the box and gives the message back", async () => {
    const box = await openThread();
    refusals.bots_queue_send = { kind: "invalidBot", message: "a message needs 1 to 4000 characters" };
    type(box, "x".repeat(4001));
    fireEvent.keyDown(box, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toBe("a message needs 1 to 4000 characters");
    expect(box.value).toBe("x".repeat(4001));
    expect(document.querySelector(".turn-sending")).toBeNull();
  });

  it("shows the conversation when the turns cannot be read, and tells why in it", async () => {
    messages = [{ id: "m1", author: "user", text: "still here", at: 900, speaker: null }];
    refusals.bots_turns = { kind: "invalidBot", message: "could not read or write the bot's folder: Permission denied" };
    await openThread();
    expect(await screen.findByText("still here")).toBeTruthy();
    expect(screen.getByRole("alert").textContent)
      .toBe("Could not read the thread's unfinished messages: could not read or write the bot's folder: Permission denied");
    // The next change read well clears it.
    delete refusals.bots_turns;
    changed();
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("attaches a pasted, dropped or picked PNG and sends it with the text; anything else is refused", async () => {
    const box = await openThread();
    const form = screen.getByRole("form", { name: "New message" });
    const attachWays: Array<[string, (f: File) => void]> = [
      ["paste", (f) => fireEvent.paste(box, { clipboardData: { files: [f], types: ["Files"] } })],
      ["drop", (f) => fireEvent.drop(form, { dataTransfer: { files: [f], types: ["Files"] } })],
      ["picker", (f) => fireEvent.change(screen.getByLabelText("Image file"), { target: { files: [f] } })],
    ];
    for (const [way, attach] of attachWays) {
      attach(png(`${way}.png`));
      expect(await screen.findByRole("img", { name: `${way}.png` }), way).toBeTruthy();
      type(box, `look: ${way}`);
      fireEvent.keyDown(box, { key: "Enter" });
      await waitFor(() => expect(screen.queryByRole("img", { name: `${way}.png` })).toBeNull());
      write("Nice.");
      finish();
    }
    expect(sentArgs("bots_send_image")).toEqual(attachWays.map(([way]) => ({
      id: BOT, thread: THREAD, turn: expect.any(String), text: `look: ${way}`, image: { name: `${way}.png`, data: "iVBORw0KGgoBAgM=" },
    })));
    expect(sentArgs("bots_queue_send")).toEqual([]);

    fireEvent.paste(box, { clipboardData: { files: [png("photo.png", [0xff, 0xd8, 0xff, 0xe0, 0, 0, 0, 0])], types: ["Files"] } });
    expect((await screen.findByRole("alert")).textContent).toBe(BAD_IMAGE);
    expect(screen.queryByRole("img", { name: "photo.png" })).toBeNull();
  });

  it("shows the steps of the running answer as they start and end", async () => {
    const box = await openThread();
    type(box, "list the files");
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(live()).toBeTruthy());
    const run = (state: "running" | "finished", steps: ActivityRun["steps"]): ActivityRun =>
      ({ id: "r1", replyId: "x", author: BOT, startedAtMs: 1, finishedAtMs: null, state, steps, omitted: 0 });
    runs = [run("running", [{ id: 1, kind: "command", state: "running" }])];
    revision = 1;
    emit("bot-activity-changed", { thread: KEY });
    await waitFor(() => expect(within(live()!).getByRole("list", { name: "Activity" }).textContent).toBe("Running a command running"));
    runs = [run("running", [{ id: 1, kind: "command", state: "finished" }, { id: 2, kind: "read", state: "running" }])];
    revision = 2;
    emit("bot-activity-changed", { thread: KEY });
    await waitFor(() => expect(within(live()!).getByRole("list", { name: "Activity" }).textContent)
      .toBe("Running a command doneReading running"));
    expect(sentArgs("bots_activity").map((a) => a.after)).toEqual([null, 0, 1]);

    // Two changes before either read is answered: the newer answer is kept.
    runs = [run("running", [{ id: 3, kind: "edit", state: "running" }])];
    revision = 3;
    emit("bot-activity-changed", { thread: KEY });
    runs = [run("running", [{ id: 3, kind: "edit", state: "finished" }])];
    revision = 4;
    emit("bot-activity-changed", { thread: KEY });
    await waitFor(() => expect(within(live()!).getByRole("list", { name: "Activity" }).textContent).toBe("Editing done"));
  });
  it("reads a turn's end alone: its activity and the thread list are asked once the turns and the conversation are in", async () => {
    await openThread();
    let release = () => {};
    const held = new Promise<void>((done) => { release = done; });
    const answer = backend;
    setBridge(async (command, args) => {
      sent.push({ command, args });
      if (command === "bots_turns") await held;
      return structuredClone(await answer(command, args));
    });
    sent.length = 0;
    const asked = () => ["bots_turns", "bots_conversation_page", "bots_activity", "bots_threads"].map((c) => sentArgs(c).length);
    try {
      // The order a turn's end announces itself in.
      emit("bot-activity-changed", { thread: KEY });
      changed();
      await waitFor(() => expect(asked()).toEqual([1, 1, 0, 0]));
      // The activity's read waits one task, then for the turn's read. A task
      // of our own, queued after the store's, is the point past which it would
      // have been asked: an order of tasks, not a time; no wait on a condition
      // can show that a read was not asked.
      await new Promise((later) => setTimeout(later, 0));
      expect(asked()).toEqual([1, 1, 0, 0]);
    } finally {
      release();
    }
    await waitFor(() => expect(asked().map((n) => Math.min(n, 1))).toEqual([1, 1, 1, 1]));
  });
});


describe("bot chat while a performance capture records", () => {
  beforeEach(() => recordCapture(2));
  afterEach(endCapture);
  const marks = () => sentMarks(() => sentArgs("performance_ui_observations"));

  it("marks each piece of the shown reply streaming in, not a piece of another thread", async () => {
    const box = await openThread();
    type(box, "first");
    fireEvent.keyDown(box, { key: "Enter" });
    await waitFor(() => expect(screen.getByText("Answering…")).toBeTruthy());
    emit("bot-reply-delta", { thread: `bot:${BOT}:t2`, author: BOT, text: "elsewhere" });
    expect(await marks()).toEqual([]);
    write("Hel");
    expect(await marks()).toEqual(["2 botStream"]);
    recordCapture(3);
    write("lo");
    expect(await marks()).toEqual(["2 botStream", "3 botStream"]);
  });
});
