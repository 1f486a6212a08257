// Typed events from the backend. The shell delivers an event only to pages
// that told it they listen for that name, through window.__tarnShell.
import { shellCall } from "./shell_call";

export type Unlisten = () => void;
type Handler = (payload: unknown) => void;

const handlers = new Map<string, Set<Handler>>();

interface ShellHooks {
  deliverEvent?: (name: string, payload: string) => void;
}

let installed = false;

function install(): void {
  if (installed) return;
  installed = true;
  const w = window as unknown as { __tarnShell?: ShellHooks };
  const hooks = (w.__tarnShell ??= {});
  hooks.deliverEvent = (name, payload) => {
    const set = handlers.get(name);
    if (!set) return;
    const value = JSON.parse(payload) as unknown;
    for (const handler of [...set]) {
      try {
        handler(value);
      } catch (error) {
        console.error(`a listener of ${name} failed`, error);
      }
    }
  };
}

// Listens asked for in one task leave in one shell call when its work is done
// (a window's start asks for dozens at once). Each waits for its own name's
// answer: a refused call is asked again name by name, so only a refused name
// fails.
type Waiter = { resolve: () => void; reject: (error: unknown) => void };
let pending: Map<string, Waiter> | null = null;

function tellShell(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    if (!pending) {
      const batch = new Map<string, Waiter>();
      pending = batch;
      queueMicrotask(() => {
        pending = null;
        void sendListens(batch);
      });
    }
    const earlier = pending.get(name);
    pending.set(name, earlier ? { resolve: () => (earlier.resolve(), resolve()), reject: (e) => (earlier.reject(e), reject(e)) } : { resolve, reject });
  });
}

async function sendListens(batch: Map<string, Waiter>): Promise<void> {
  const names = [...batch.keys()];
  const one = (name: string) =>
    shellCall("event.listen", { event: name }).then(() => batch.get(name)!.resolve(), (e: unknown) => batch.get(name)!.reject(e));
  if (names.length === 1) return one(names[0]);
  try {
    await shellCall("event.listen", { events: names });
  } catch {
    await Promise.all(names.map(one));
    return;
  }
  for (const waiter of batch.values()) waiter.resolve();
}

/// Calls `handler` with each payload of event `name` until the returned
/// function is called. Rejects when the shell refuses the listener. The
/// handler is in place before the shell is told, so it misses no event the
/// shell sends once it listens.
export async function listen<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unlisten> {
  install();
  let set = handlers.get(name);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  const entry = handler as Handler;
  set.add(entry);
  if (first) {
    try {
      await tellShell(name);
    } catch (error) {
      set.delete(entry);
      if (set.size === 0) handlers.delete(name);
      throw error;
    }
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    const current = handlers.get(name);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) {
      handlers.delete(name);
      void shellCall("event.unlisten", { event: name }).catch(() => undefined);
    }
  };
}
