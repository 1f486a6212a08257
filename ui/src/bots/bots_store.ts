// The Bots view's state: the bot list, the chosen bot with its threads, and
// the window of the chosen thread's conversation. Every change goes through
// the bot commands; a failure is thrown to the caller, which shows its text.
import { errorText, IpcRequestError } from "../ipc/ipc-result";
import { createStore } from "../lib/store";
import { uiProbe } from "../performance/performance_probe";
import { act } from "./act";
import { createOlderReader, joinActivity, joinNewest, PAGE_SIZE } from "./conversation_window";
import {
  botsApi, conversationKey, newTurnId, type ActivityRun, type ActivitySnapshot, type BotDetail, type BotReplyDelta, type BotSummary,
  type ChatMessage, type ChatMessageAdded, type ImageUpload, type NewBot, type Submitted, type ThreadSummary,
  type TurnRecord,
} from "./bots_api";

export { PAGE_SIZE };

export interface BotsState {
  loaded: boolean;
  bots: BotSummary[];
  listError: string | null;
  selectedId: string | null;
  detail: BotDetail | null;
  threads: ThreadSummary[];
  threadId: string | null;
  /// The window on screen, oldest first; older windows are put in front.
  messages: ChatMessage[];
  olderCursor: string | null;
  pendingRequests: ChatMessage[];
  drawerOpen: boolean;
  /// The shown thread's unfinished turns, oldest first.
  turns: TurnRecord[];
  /// Messages sent from this window whose turn the backend has not listed yet.
  sending: Sending[];
  /// The pieces of the reply being written, each with the count of turn changes seen before it.
  live: LivePiece[];
  /// The turn the pieces belong to, as the last turn read found it running.
  liveTurn: string | null;
  /// The shown thread's activity runs, newest change first, and the log revision they show.
  activity: ActivityRun[];
  activityRevision: number | null;
  /// Why the turns or the activity could not be read, shown in the thread; null once a read succeeds.
  turnsError: string | null;
  activityError: string | null;
}

export interface Sending {
  turn: string;
  text: string;
  image: string | null;
}

export interface LivePiece {
  epoch: number;
  text: string;
}

const threadInitial = {
  messages: [], olderCursor: null, pendingRequests: [], turns: [], sending: [], live: [],
  liveTurn: null, activity: [], activityRevision: null, turnsError: null, activityError: null,
} satisfies Partial<BotsState>;

const initial: BotsState = {
  loaded: false, bots: [], listError: null, selectedId: null, detail: null, threads: [], threadId: null,
  drawerOpen: false, ...threadInitial,
};

/// The reply being written, as far as it has arrived.
export const liveText = (s: BotsState) => s.live.map((p) => p.text).join("");

/// The turn being answered, when the last read found one.
export const runningTurn = (s: BotsState) => s.turns.find((t) => t.state === "running") ?? null;

/// An attached image as the message box holds it.
export type Attachment = ImageUpload;

export function createBotsStore() {
  const store = createStore<BotsState>(initial);
  const s = () => store.get();
  const patch = (p: Partial<BotsState>) => store.set((v) => ({ ...v, ...p }));
  const stillOn = (bot: string, thread?: string) =>
    s().selectedId === bot && (thread === undefined || s().threadId === thread);

  async function loadList(): Promise<void> {
    try {
      const listed = await botsApi.list();
      // A read that finds the same bots leaves the list as it is, so a refresh redraws nothing.
      const same = JSON.stringify(listed) === JSON.stringify(s().bots);
      patch({ ...(same ? {} : { bots: listed }), loaded: true, listError: null });
    } catch (e) {
      patch({ loaded: true, listError: e instanceof Error ? e.message : String(e) });
    }
  }

  // Turn changes announced for the shown thread. Not state to render: a
  // change draws nothing until the read it asks for has its answer.
  let turnEpoch = 0;

  // Reply pieces that came after the first of a frame, with the thread they
  // belong to: they join the live reply at the next frame, so a burst of pieces
  // costs one render a frame while the first is drawn at once.
  let waiting: { key: string; pieces: LivePiece[] } | null = null;
  let frameAsked = false;
  const shownKey = () => {
    const { selectedId: bot, threadId: thread } = s();
    return bot && thread ? conversationKey(bot, thread) : null;
  };
  // The live reply with the waiting pieces joined, when they are the shown thread's.
  function withWaiting(): LivePiece[] {
    const held = waiting;
    waiting = null;
    return held && held.key === shownKey() ? [...s().live, ...held.pieces] : s().live;
  }
  function onFrame(): void {
    frameAsked = false;
    if (!waiting) return;
    patch({ live: withWaiting() });
    askFrame();
  }
  function askFrame(): void {
    frameAsked = true;
    requestAnimationFrame(onFrame);
  }

  // Reads of the turns run one after another, in the order of the changes that
  // asked for them, so each knows which pieces came before its change.
  let turnReads: Promise<void> = Promise.resolve();
  const readOlder = createOlderReader((key, before) => botsApi.conversationPage(key, { before }, PAGE_SIZE));

  // The turns and the newest window, applied together so an answer is never
  // shown both stored and live.
  async function readTurns(bot: string, thread: string, epoch: number): Promise<void> {
    // Turns that cannot be read still leave the conversation shown, with the reason.
    let failure: string | null = null;
    const [turns, page] = await Promise.all([
      botsApi.turns(bot, thread).catch((e: unknown) => { failure = errorText(e); return null; }),
      botsApi.conversationPage(conversationKey(bot, thread), {}, PAGE_SIZE)]);
    if (stillOn(bot, thread) && turnEpoch >= epoch) {
      const shown = joinNewest(s(), page);
      const next: Partial<BotsState> = { ...shown, pendingRequests: page.pendingRequests, turnsError: failure };
      if (turns) {
        const running = turns.find((t) => t.state === "running")?.question.id ?? null;
        const listed = (turn: string) => turns.some((t) => t.question.id === turn) || shown.messages.some((m) => m.id === turn);
        Object.assign(next, { turns, sending: s().sending.filter((x) => !listed(x.turn)) });
        // Another turn runs now, or none: the pieces from before this change were the
        // ended answer, which the conversation holds. A wake-up turn has no record, so
        // none running also ends its pieces.
        const live = withWaiting();
        next.live = running !== s().liveTurn || running === null ? live.filter((p) => p.epoch >= epoch) : live;
        if (running !== s().liveTurn || running === null) next.liveTurn = running;
      }
      patch(next);
    }
  }

  function queueTurnRead(bot: string, thread: string, epoch: number): Promise<void> {
    const run = turnReads.then(() => readTurns(bot, thread, epoch));
    turnReads = run.catch(() => undefined);
    return run;
  }

  async function readActivity(bot: string, thread: string): Promise<void> {
    let snap: ActivitySnapshot;
    try {
      snap = await botsApi.activity(conversationKey(bot, thread), s().activityRevision);
    } catch (e) {
      if (stillOn(bot, thread)) patch({ activityError: errorText(e) });
      return;
    }
    if (!stillOn(bot, thread)) return;
    const joined = joinActivity(s().activity, s().activityRevision, snap);
    if (joined) patch({ ...joined, activityError: null });
  }

  async function openThread(bot: string, thread: string): Promise<void> {
    patch({ threadId: thread, ...threadInitial });
    await Promise.all([queueTurnRead(bot, thread, 0), readActivity(bot, thread)]);
    // A turn listed running may be one an earlier run of the program left, and
    // queued ones may wait for no run at all: running the queue settles the first
    // and answers the others, and returns at once while the thread answers.
    if (stillOn(bot, thread) && s().turns.some((t) => t.state !== "interrupted")) {
      act("Could not answer the waiting messages", () => botsApi.queueRun(bot, thread));
    }
  }

  // Sends one turn through `submit`: shown as sending until the backend lists
  // it; a refusal takes it away again and is thrown to the caller. An answer
  // cut short is no refusal: the message is stored, listed with its own Retry.
  async function submit(text: string, image: Attachment | null, run: (bot: string, thread: string, turn: string) => Promise<Submitted>) {
    const { selectedId: bot, threadId: thread } = s();
    if (!bot || !thread) return;
    const turn = newTurnId();
    patch({ sending: [...s().sending, { turn, text: text.trim(), image: image?.name ?? null }] });
    const drop = () => stillOn(bot, thread) && patch({ sending: s().sending.filter((x) => x.turn !== turn) });
    try {
      await run(bot, thread, turn);
    } catch (e) {
      if (!(e instanceof IpcRequestError && e.kind === "turnInterrupted")) {
        drop();
        throw e;
      }
    }
    if (stillOn(bot, thread)) await queueTurnRead(bot, thread, turnEpoch);
    drop();
  }

  async function readThreads(bot: string): Promise<ThreadSummary[]> {
    const threads = await botsApi.threads(bot);
    if (stillOn(bot)) patch({ threads });
    return threads;
  }

  async function select(id: string): Promise<void> {
    patch({ selectedId: id, detail: null, threads: [], threadId: null, ...threadInitial });
    const [detail, threads] = await Promise.all([botsApi.get(id), botsApi.threads(id)]);
    if (!stillOn(id)) return;
    patch({ detail, threads });
    if (threads[0]) await openThread(id, threads[0].id);
  }

  return {
    store,
    /// Reads the bot list; a failure is kept as `listError`.
    load: loadList,
    /// Chooses a bot: reads its details and threads and opens the most recent thread.
    select,
    /// Shows no bot (a channel is open instead).
    deselect(): void {
      if (s().selectedId !== null) patch({ selectedId: null, detail: null, threads: [], threadId: null, drawerOpen: false, ...threadInitial });
    },
    /// Creates a bot from the form and reads the list again.
    async create(form: NewBot): Promise<BotSummary> {
      const made = await botsApi.create(form);
      await loadList();
      return made;
    },
    /// Shows `thread` of the chosen bot.
    async selectThread(thread: string): Promise<void> {
      const bot = s().selectedId;
      if (bot) await openThread(bot, thread);
    },
    /// Shows the chosen bot's thread that a record names by its conversation key
    /// (a trigger run's conversation), reading the threads again when it is new.
    async openConversation(key: string): Promise<void> {
      const bot = s().selectedId;
      if (!bot) return;
      const named = (threads: ThreadSummary[]) => threads.find((t) => conversationKey(bot, t.id) === key);
      const thread = named(s().threads) ?? named(await readThreads(bot));
      if (!thread) throw new Error("This conversation is no longer there.");
      if (stillOn(bot)) await openThread(bot, thread.id);
    },
    /// Puts at least `rows` older messages in front of the shown thread's (see `createOlderReader`).
    async loadOlder(rows = 1): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !thread) return;
      await readOlder(conversationKey(bot, thread), rows, () => (stillOn(bot, thread) ? s() : null), patch);
    },
    async newThread(): Promise<void> {
      const bot = s().selectedId;
      if (!bot) return;
      const made = await botsApi.threadCreate(bot);
      await readThreads(bot);
      if (stillOn(bot)) await openThread(bot, made.id);
    },
    async renameThread(thread: string, title: string): Promise<void> {
      const bot = s().selectedId;
      if (!bot) return;
      const renamed = await botsApi.threadRename(bot, thread, title);
      if (stillOn(bot)) patch({ threads: s().threads.map((t) => (t.id === thread ? renamed : t)) });
    },
    /// Removes a thread; the bot's most recent other thread opens when it was shown.
    async deleteThread(thread: string): Promise<void> {
      const bot = s().selectedId;
      if (!bot) return;
      await botsApi.threadDelete(bot, thread);
      const threads = await readThreads(bot);
      if (stillOn(bot) && (s().threadId === thread || !threads.some((t) => t.id === s().threadId)) && threads[0]) {
        await openThread(bot, threads[0].id);
      }
    },
    /// Saves the name, description and instructions; only what changed is sent.
    async saveProfile(name: string, title: string, instructions: string): Promise<void> {
      const d = s().detail;
      if (!d) return;
      let detail = d;
      if (name !== d.name || title !== (d.title ?? "")) {
        detail = await botsApi.updateProfile(d.id, { name, title: title.trim() ? title : null });
      }
      if (instructions !== d.instructions) detail = await botsApi.updateInstructions(d.id, instructions);
      if (stillOn(d.id)) patch({ detail });
      await loadList();
    },
    async saveSetup(provider: string, model: string, team: string): Promise<void> {
      const d = s().detail;
      if (!d) return;
      const detail = await botsApi.updateSetup(d.id, { provider, model: model.trim() || null, team: team.trim() || null });
      if (stillOn(d.id)) patch({ detail });
      await loadList();
    },
    /// Removes the chosen bot and clears the page.
    async deleteBot(id: string): Promise<void> {
      await botsApi.delete(id);
      if (s().selectedId === id) patch({ ...initial, loaded: s().loaded, bots: s().bots });
      await loadList();
    },
    setDrawer(open: boolean): void {
      patch({ drawerOpen: open });
    },
    /// A turn of a thread changed: the threads and, when shown, its turns and newest window are read again.
    async onTurnsChanged(key: string): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !key.startsWith(`bot:${bot}:`)) return;
      if (thread && key === conversationKey(bot, thread)) {
        const epoch = ++turnEpoch;
        // The list is read once the turn's read is in, so that neither its read nor its drawing holds back an answer.
        const turnRead = queueTurnRead(bot, thread, epoch);
        await Promise.all([turnRead, turnRead.catch(() => undefined).then(() => readThreads(bot))]);
      } else {
        await readThreads(bot);
      }
    },
    /// A piece of a reply: appended to the live reply when its thread is shown.
    onReplyDelta(event: BotReplyDelta): void {
      const key = shownKey();
      if (event.thread !== key) return;
      uiProbe.activity("botStream");
      const piece = { epoch: turnEpoch, text: event.text };
      if (frameAsked) {
        if (waiting?.key === key) waiting.pieces.push(piece);
        else waiting = { key, pieces: [piece] };
        return;
      }
      patch({ live: [...s().live, piece] });
      askFrame();
    },
    /// The activity of a conversation changed: the shown thread's is read again from its last revision.
    async onActivityChanged(key: string): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !thread || key !== conversationKey(bot, thread)) return;
      // A turn announces its end's activity just before its turns: the activity is read one task later,
      // and behind a turn read asked meanwhile, so the read that shows the answer goes alone.
      const epoch = turnEpoch;
      await new Promise((queued) => setTimeout(queued, 0));
      if (turnEpoch !== epoch) await turnReads;
      if (stillOn(bot, thread)) await readActivity(bot, thread);
    },
    /// Sends a message, with an image when one is attached; it queues while another turn is answered.
    send(text: string, image: Attachment | null): Promise<void> {
      return submit(text, image, (bot, thread, turn) =>
        image ? botsApi.sendImage(bot, thread, turn, text, image) : botsApi.queueSend(bot, thread, turn, text));
    },
    /// Stops the answer being written and sends the message after it.
    stopAndSend(text: string, image: Attachment | null): Promise<void> {
      const stop = runningTurn(s())?.question.id ?? null;
      return submit(text, image, async (bot, thread, turn) => {
        if (!image) return botsApi.stopAndSend(bot, thread, stop, turn, text);
        // A message with an image has no stop-and-send of its own: the stop is asked first.
        if (stop) await botsApi.stopTurn(bot, thread, stop);
        return botsApi.sendImage(bot, thread, turn, text, image);
      });
    },
    /// Asks the running answer to stop; what it wrote stays. Answers how many
    /// messages still wait in the queue, whose answers start next.
    async stop(): Promise<number> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !thread) return 0;
      // Before the turns are read the running one is not known by id: the thread's answer is stopped.
      const turn = runningTurn(s())?.question.id;
      await (turn ? botsApi.stopTurn(bot, thread, turn) : botsApi.stop(bot, thread));
      return (await botsApi.turns(bot, thread)).filter((t) => t.state === "queued").length;
    },
    /// Stops the answer being written and empties the queue, so no further
    /// turn starts; answers how many messages left the queue.
    async stopAndClear(): Promise<number> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !thread) return 0;
      // Emptied before the stop, in one step: a stopped turn with messages
      // still waiting would start the next at once.
      // A queue that could not be cleared still sees its answer stop.
      const cleared = await botsApi.queueClear(bot, thread).finally(() => botsApi.stop(bot, thread));
      return cleared;
    },
    /// Runs an interrupted turn again.
    async retry(turn: string): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (bot && thread) await botsApi.retry(bot, thread, turn);
    },
    /// Asks again for a turn that failed: its error leaves the conversation as the turn is queued.
    async retryFailed(turn: string): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !thread) return;
      const reply = `${turn}-reply`;
      const pending = botsApi.retry(bot, thread, turn);
      patch({ messages: s().messages.filter((m) => m.id !== reply) });
      await pending;
    },
    /// Takes a queued message out of the queue.
    async cancel(turn: string): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (bot && thread) await botsApi.queueCancel(bot, thread, turn);
    },
    /// A message saved outside a streamed reply: shown at once when its thread is.
    onMessageAdded(event: ChatMessageAdded): void {
      const { selectedId: bot, threadId: thread, messages } = s();
      if (!bot || !thread || event.thread !== conversationKey(bot, thread)) return;
      if (messages.some((m) => m.id === event.message.id)) return;
      patch({ messages: [...messages, event.message] });
    },
    /// Forgets everything (tests).
    reset(): void {
      store.set(initial);
    },
  };
}

export type BotsController = ReturnType<typeof createBotsStore>;
