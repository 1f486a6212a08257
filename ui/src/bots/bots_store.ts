// The Bots view's state: the bot list, the chosen bot with its threads, and
// the window of the chosen thread's conversation. Every change goes through
// the bot commands; a failure is thrown to the caller, which shows its text.
import { createStore } from "../lib/store";
import {
  botsApi, conversationKey, type BotDetail, type BotSummary, type ChatMessage, type ChatMessageAdded,
  type NewBot, type ThreadSummary,
} from "./bots_api";

/// Messages per window of a conversation.
export const PAGE_SIZE = 30;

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
  loadingOlder: boolean;
  drawerOpen: boolean;
}

const initial: BotsState = {
  loaded: false, bots: [], listError: null, selectedId: null, detail: null, threads: [], threadId: null,
  messages: [], olderCursor: null, pendingRequests: [], loadingOlder: false, drawerOpen: false,
};

// Newest window `page` joined to what is on screen: the older messages loaded
// before stay in front of it when the window still reaches them.
function joinNewest(shown: ChatMessage[], shownOlder: string | null, page: ChatMessage[], pageOlder: string | null) {
  const first = page[0];
  const at = first ? shown.findIndex((m) => m.id === first.id) : -1;
  if (at <= 0) return { messages: page, olderCursor: pageOlder };
  return { messages: [...shown.slice(0, at), ...page], olderCursor: shownOlder };
}

export function createBotsStore() {
  const store = createStore<BotsState>(initial);
  const s = () => store.get();
  const patch = (p: Partial<BotsState>) => store.set((v) => ({ ...v, ...p }));
  const stillOn = (bot: string, thread?: string) =>
    s().selectedId === bot && (thread === undefined || s().threadId === thread);

  async function loadList(): Promise<void> {
    try {
      patch({ bots: await botsApi.list(), loaded: true, listError: null });
    } catch (e) {
      patch({ loaded: true, listError: e instanceof Error ? e.message : String(e) });
    }
  }

  async function readNewest(bot: string, thread: string): Promise<void> {
    const page = await botsApi.conversationPage(conversationKey(bot, thread), {}, PAGE_SIZE);
    if (!stillOn(bot, thread)) return;
    patch({ ...joinNewest(s().messages, s().olderCursor, page.messages, page.olderCursor), pendingRequests: page.pendingRequests });
  }

  async function openThread(bot: string, thread: string): Promise<void> {
    patch({ threadId: thread, messages: [], olderCursor: null, pendingRequests: [], loadingOlder: false });
    await readNewest(bot, thread);
  }

  async function readThreads(bot: string): Promise<ThreadSummary[]> {
    const threads = await botsApi.threads(bot);
    if (stillOn(bot)) patch({ threads });
    return threads;
  }

  async function select(id: string): Promise<void> {
    patch({ selectedId: id, detail: null, threads: [], threadId: null, messages: [], olderCursor: null, pendingRequests: [] });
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
    /// Puts the next older window in front of the messages on screen.
    async loadOlder(): Promise<void> {
      const { selectedId: bot, threadId: thread, olderCursor, loadingOlder } = s();
      if (!bot || !thread || !olderCursor || loadingOlder) return;
      patch({ loadingOlder: true });
      try {
        const page = await botsApi.conversationPage(conversationKey(bot, thread), { before: olderCursor }, PAGE_SIZE);
        if (!stillOn(bot, thread) || s().olderCursor !== olderCursor) return;
        const shown = new Set(s().messages.map((m) => m.id));
        patch({ messages: [...page.messages.filter((m) => !shown.has(m.id)), ...s().messages], olderCursor: page.olderCursor });
      } finally {
        if (stillOn(bot, thread)) patch({ loadingOlder: false });
      }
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
    /// A turn of a thread changed: the threads and, when shown, its newest window are read again.
    async onTurnsChanged(key: string): Promise<void> {
      const { selectedId: bot, threadId: thread } = s();
      if (!bot || !key.startsWith(`bot:${bot}:`)) return;
      await readThreads(bot);
      if (thread && key === conversationKey(bot, thread)) await readNewest(bot, thread);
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
