// The one cache of the bots' webhook connections in this window. A bot has an
// entry only while some view watches it; a read follows every change event
// and the page becoming visible. A list kept fresh by the events needs no
// timer: only a read that failed, or events that cannot be had, are tried
// again every 5 s. An action's answer goes in directly and raises the bot's
// epoch, so a read that was already running when it came cannot put an older
// list back.
import { useEffect, useSyncExternalStore } from "react";
import { commands, events, type ConnectionAction, type ConnectionUpdate, type ConnectionView } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";
import { sameConnections } from "./connection_rules";

export interface ConnectionsState {
  /// Absent until the first answer.
  connections?: ConnectionView[];
  loading: boolean;
  /// The last read failed; the last list stays.
  unavailable: boolean;
  /// Why the local receiver stopped for good, while the bot has a local webhook and nothing started it again.
  receiverStopped?: string;
}

export const connectionsApi = {
  run: async (botId: string, request: ConnectionAction): Promise<ConnectionUpdate> =>
    unwrapIpc(await commands.botsConnections(botId, request)),
};

interface Entry {
  subscribers: number;
  busy: boolean;
  dirty: boolean;
  epoch: number;
  timer: ReturnType<typeof setTimeout> | null;
}

const DEBOUNCE_MS = 100;
const RETRY_MS = 5000;
const INITIAL: ConnectionsState = { loading: true, unavailable: false };

const entries = new Map<string, Entry>();
const states = new Map<string, ConnectionsState>();
const listeners = new Set<() => void>();

interface Watcher {
  stop: (() => void) | null;
  listening: boolean;
  ready: boolean;
  onVisible: () => void;
}
let watcher: Watcher | null = null;

const hidden = () => document.visibilityState === "hidden";

function publish(bot: string, next: ConnectionsState): void {
  states.set(bot, next);
  for (const l of [...listeners]) l();
}

/// The bot's state as views show it.
export function connectionsState(bot: string): ConnectionsState {
  return states.get(bot) ?? INITIAL;
}

function schedule(bot: string, delay = DEBOUNCE_MS): void {
  const entry = entries.get(bot);
  if (!entry) return;
  entry.dirty = true;
  if (hidden() || entry.busy || entry.timer !== null) return;
  entry.timer = setTimeout(() => {
    entry.timer = null;
    void read(bot);
  }, delay);
}

async function read(bot: string): Promise<void> {
  const entry = entries.get(bot);
  if (!entry || hidden() || entry.busy) return;
  if (entry.timer !== null) clearTimeout(entry.timer);
  entry.timer = null;
  entry.busy = true;
  entry.dirty = false;
  const epoch = entry.epoch;
  const current = () => entries.get(bot) === entry && entry.epoch === epoch;
  try {
    const { connections, receiverStopped } = await connectionsApi.run(bot, { action: "list" });
    if (current()) {
      const before = connectionsState(bot);
      const available = before.connections !== undefined && !before.unavailable;
      if (!(available && sameConnections(before.connections!, connections) && before.receiverStopped === receiverStopped)) {
        publish(bot, { connections, loading: false, unavailable: false, receiverStopped });
      }
    }
  } catch {
    if (current()) publish(bot, { ...connectionsState(bot), loading: false, unavailable: true });
  }
  if (entries.get(bot) !== entry) return;
  entry.busy = false;
  if (entry.dirty) schedule(bot);
  // Without the events, or after a failure, nothing else would tell of a change.
  else if (connectionsState(bot).unavailable || !watcher?.listening) schedule(bot, RETRY_MS);
}

/// After an action: its answer is the newest list; a read confirms it soon after.
export function setConnections(bot: string, connections: ConnectionView[], receiverStopped?: string): void {
  const entry = entries.get(bot);
  // No view watches the bot any more: nothing to keep.
  if (!entry) return;
  entry.epoch += 1;
  publish(bot, { connections, loading: false, unavailable: false, receiverStopped });
  schedule(bot);
}

function readOrSchedule(bot: string): void {
  if (entries.get(bot)?.busy) schedule(bot);
  else void read(bot);
}

function startWatcher(): void {
  const self: Watcher = {
    stop: null,
    listening: false,
    ready: false,
    onVisible: () => {
      if (!hidden()) for (const bot of entries.keys()) schedule(bot);
    },
  };
  watcher = self;
  document.addEventListener("visibilitychange", self.onVisible);
  const onChange = (payload: { bot: string }) => {
    if (watcher === self && entries.has(payload.bot)) schedule(payload.bot);
  };
  const ready = () => {
    if (watcher !== self) return;
    self.ready = true;
    for (const bot of entries.keys()) readOrSchedule(bot);
  };
  events.botConnectionsChanged.listen(onChange).then(
    (stop) => {
      if (watcher !== self) {
        stop();
        return;
      }
      self.stop = stop;
      self.listening = true;
      ready();
    },
    ready,
  );
}

function stopWatcher(): void {
  if (!watcher) return;
  document.removeEventListener("visibilitychange", watcher.onVisible);
  watcher.stop?.();
  watcher = null;
}

/// Watches the bot's connections until the answered function is called.
export function subscribeConnections(bot: string): () => void {
  let entry = entries.get(bot);
  if (!entry) {
    entry = { subscribers: 0, busy: false, dirty: false, epoch: 0, timer: null };
    entries.set(bot, entry);
    if (!watcher) startWatcher();
    else if (watcher.ready) void read(bot);
  }
  entry.subscribers += 1;
  const mine = entry;
  let released = false;
  return () => {
    if (released) return;
    released = true;
    mine.subscribers -= 1;
    if (mine.subscribers > 0 || entries.get(bot) !== mine) return;
    if (mine.timer !== null) clearTimeout(mine.timer);
    entries.delete(bot);
    states.delete(bot);
    if (entries.size === 0) stopWatcher();
  };
}

function listen(fn: () => void): () => void {
  listeners.add(fn);
  return () => void listeners.delete(fn);
}

/// The bot's connections for a view, watched while it is mounted.
export function useConnections(bot: string): ConnectionsState {
  useEffect(() => subscribeConnections(bot), [bot]);
  return useSyncExternalStore(listen, () => connectionsState(bot), () => connectionsState(bot));
}
