// The channels' state: the list, the open channel's window of its
// conversation, and where each channel's answer stands. A channel answers in
// one long command; what happens meanwhile comes only from its events, which
// this store applies as they arrive.
import { errorText } from "../ipc/ipc-result";
import { createStore } from "../lib/store";
import { uiProbe } from "../performance/performance_probe";
import { botsApi, type ActivityRun, type BotReplyDelta, type ChatMessage, type ChatMessageAdded } from "./bots_api";
import { channelKey, channelOfKey, channelsApi, type ChannelStatus, type ChannelSummary } from "./channels_api";
import { createOlderReader, joinActivity, PAGE_SIZE } from "./conversation_window";

/// A channel's answer under way: the router choosing, or a member writing with others still to answer.
export interface ChannelAnswer {
  phase: "routing" | "answering";
  author: string | null;
  waiting: string[];
  /// The author's reply is stored; the next status follows.
  replied: boolean;
}

/// A member's reply as far as it has arrived.
export interface LiveReply {
  author: string;
  text: string;
}

export interface ChannelsState {
  loaded: boolean;
  channels: ChannelSummary[];
  listError: string | null;
  openId: string | null;
  /// The open channel's window, oldest first; older windows are put in front.
  messages: ChatMessage[];
  olderCursor: string | null;
  /// Why the open channel's conversation could not be read.
  readError: string | null;
  /// Answers under way by channel id; an idle channel has none.
  answers: Record<string, ChannelAnswer>;
  /// Replies being written by channel id, in the order they began.
  live: Record<string, LiveReply[]>;
  /// Channels whose message from this window is still being answered.
  sending: string[];
  /// The open channel's activity runs, newest change first, and the log revision they show.
  activity: ActivityRun[];
  activityRevision: number | null;
  activityError: string | null;
}

const conversationInitial = {
  messages: [], olderCursor: null, readError: null, activity: [], activityRevision: null, activityError: null,
} satisfies Partial<ChannelsState>;

const initial: ChannelsState = {
  loaded: false, channels: [], listError: null, openId: null, answers: {}, live: {}, sending: [], ...conversationInitial,
};

/// A message the channel refused or could not finish; `saved` tells whether the message itself was stored.
export class ChannelSendError extends Error {
  constructor(message: string, readonly saved: boolean) {
    super(message);
    this.name = "ChannelSendError";
  }
}

const without = <T>(record: Record<string, T>, key: string): Record<string, T> => {
  if (!(key in record)) return record;
  const next = { ...record };
  delete next[key];
  return next;
};

export function createChannelsStore() {
  const store = createStore<ChannelsState>(initial);
  const s = () => store.get();
  const patch = (p: Partial<ChannelsState>) => store.set((v) => ({ ...v, ...p }));
  const readOlder = createOlderReader((key, before) => botsApi.conversationPage(key, { before }, PAGE_SIZE));
  // Channels whose message from this window was stored while its command runs.
  const stored = new Set<string>();

  // Reply pieces after the first of a frame join at the next frame, so a burst
  // of pieces costs one render a frame; a saved message or a status first takes
  // in the pieces that came before it.
  let held: BotReplyDelta[] = [];
  let frameAsked = false;
  function applyPieces(pieces: BotReplyDelta[]): void {
    const live = { ...s().live };
    for (const piece of pieces) {
      const id = channelOfKey(piece.thread)!;
      const replies = live[id] ?? [];
      const at = replies.findIndex((r) => r.author === piece.author);
      live[id] = at < 0
        ? [...replies, { author: piece.author, text: piece.text }]
        : replies.map((r, i) => (i === at ? { ...r, text: r.text + piece.text } : r));
    }
    patch({ live });
  }
  function flushHeld(): void {
    if (held.length === 0) return;
    const pieces = held;
    held = [];
    applyPieces(pieces);
  }
  function onFrame(): void {
    frameAsked = false;
    if (held.length === 0) return;
    flushHeld();
    askFrame();
  }
  function askFrame(): void {
    frameAsked = true;
    requestAnimationFrame(onFrame);
  }

  // The answer of `id` has ended: nothing is under way or being written.
  function answerEnded(id: string): void {
    flushHeld();
    patch({ answers: without(s().answers, id), live: without(s().live, id) });
  }

  async function load(): Promise<void> {
    try {
      const listed = await channelsApi.list();
      // A read that finds the same channels leaves the list as it is, so a refresh redraws nothing.
      const same = JSON.stringify(listed) === JSON.stringify(s().channels);
      patch({ ...(same ? {} : { channels: listed }), loaded: true, listError: null });
    } catch (e) {
      patch({ loaded: true, listError: errorText(e) });
    }
  }

  async function readNewest(id: string): Promise<void> {
    let page;
    try {
      page = await botsApi.conversationPage(channelKey(id), {}, PAGE_SIZE);
    } catch (e) {
      if (s().openId === id) patch({ readError: errorText(e) });
      return;
    }
    if (s().openId !== id) return;
    // Messages that arrived by event while the page was read stay after it.
    const inPage = new Set(page.messages.map((m) => m.id));
    const added = s().messages.filter((m) => !inPage.has(m.id));
    patch({ messages: [...page.messages, ...added], olderCursor: page.olderCursor, readError: null });
  }

  async function readActivity(id: string): Promise<void> {
    let snap;
    try {
      snap = await botsApi.activity(channelKey(id), s().activityRevision);
    } catch (e) {
      if (s().openId === id) patch({ activityError: errorText(e) });
      return;
    }
    if (s().openId !== id) return;
    const joined = joinActivity(s().activity, s().activityRevision, snap);
    if (joined) patch({ ...joined, activityError: null });
  }

  return {
    store,
    /// Reads the channel list; a failure is kept as `listError`.
    load,
    /// Shows a channel: reads its newest window and its activity.
    async open(id: string): Promise<void> {
      patch({ openId: id, ...conversationInitial });
      await Promise.all([readNewest(id), readActivity(id)]);
    },
    /// Shows no channel.
    close(): void {
      if (s().openId !== null) patch({ openId: null, ...conversationInitial });
    },
    /// Puts at least `rows` older messages in front of the open channel's.
    async loadOlder(rows = 1): Promise<void> {
      const id = s().openId;
      if (!id) return;
      await readOlder(channelKey(id), rows, () => (s().openId === id ? s() : null), patch);
    },
    /// Makes a channel and reads the list again.
    async create(name: string, members: string[]): Promise<ChannelSummary> {
      const made = await channelsApi.create(name, members);
      await load();
      return made;
    },
    async updateMembers(id: string, members: string[]): Promise<void> {
      const changed = await channelsApi.updateMembers(id, members);
      patch({ channels: s().channels.map((c) => (c.id === id ? changed : c)) });
      await load();
    },
    /// Removes a channel; its page closes when it was open.
    async delete(id: string): Promise<void> {
      await channelsApi.delete(id);
      if (s().openId === id) patch({ openId: null, ...conversationInitial });
      await load();
    },
    /// Sends a message to the open channel; resolves once its whole answer has
    /// ended. A refusal or failure throws a ChannelSendError.
    async send(text: string): Promise<void> {
      const id = s().openId;
      if (!id) return;
      stored.delete(id);
      patch({ sending: [...s().sending, id] });
      let failure: unknown = null;
      try {
        await channelsApi.chat(id, text);
      } catch (e) {
        failure = e;
      }
      const saved = stored.delete(id);
      patch({ sending: s().sending.filter((x) => x !== id) });
      // The answer ended with the command, also when it failed after the message was
      // stored (no "idle" follows then). A refusal leaves another window's answer as it stands.
      if (failure === null || saved) answerEnded(id);
      if (failure !== null) throw new ChannelSendError(errorText(failure), saved);
    },
    /// Asks again for a member's failed answer in the open channel: the failure
    /// leaves the page as it is asked, and the answer follows through the events.
    async retry(message: string): Promise<void> {
      const id = s().openId;
      if (!id) return;
      patch({ sending: [...s().sending, id], messages: s().messages.filter((m) => m.id !== message) });
      try {
        await channelsApi.retry(id, message);
        answerEnded(id);
      } catch (e) {
        // A refused retry left the failure where it was.
        await readNewest(id);
        throw e;
      } finally {
        patch({ sending: s().sending.filter((x) => x !== id) });
      }
    },
    /// Asks the open channel's answer to stop; what was written stays.
    async stop(): Promise<void> {
      const id = s().openId;
      if (id) await channelsApi.stop(id);
    },
    onStatus(event: ChannelStatus): void {
      const id = channelOfKey(event.thread);
      if (!id) return;
      if (event.phase === "routing" || event.phase === "answering") {
        flushHeld();
        patch({ answers: { ...s().answers, [id]: { phase: event.phase, author: event.author, waiting: event.waiting, replied: false } } });
      } else {
        answerEnded(id);
      }
    },
    onReplyDelta(event: BotReplyDelta): void {
      const id = channelOfKey(event.thread);
      if (!id) return;
      if (id === s().openId) uiProbe.activity("botStream");
      if (frameAsked) {
        held.push(event);
        return;
      }
      applyPieces([event]);
      askFrame();
    },
    /// A saved message: the reply it ends leaves the live ones, and the open channel shows it once.
    onMessageAdded(event: ChatMessageAdded): void {
      const id = channelOfKey(event.thread);
      if (!id) return;
      const m = event.message;
      if (m.author === "user" && s().sending.includes(id)) stored.add(id);
      if (m.speaker) {
        flushHeld();
        const replies = s().live[id];
        if (replies?.some((r) => r.author === m.speaker)) {
          patch({ live: { ...s().live, [id]: replies.filter((r) => r.author !== m.speaker) } });
        }
        const answer = s().answers[id];
        if (answer?.author === m.speaker) patch({ answers: { ...s().answers, [id]: { ...answer, replied: true } } });
      }
      if (s().openId === id && !s().messages.some((x) => x.id === m.id)) patch({ messages: [...s().messages, m] });
    },
    /// The activity of a conversation changed: the open channel's is read again from its last revision.
    async onActivityChanged(key: string): Promise<void> {
      const id = channelOfKey(key);
      if (id && id === s().openId) await readActivity(id);
    },
    /// Forgets everything (tests).
    reset(): void {
      held = [];
      stored.clear();
      store.set(initial);
    },
  };
}

export type ChannelsController = ReturnType<typeof createChannelsStore>;
