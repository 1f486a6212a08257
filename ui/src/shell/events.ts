// Typed events from the backend. The shell delivers an event only to pages
// that told it they listen for that name, through window.__tarnShell.
import { listenOnShell, shellCall } from "./shell_call";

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
      await listenOnShell(name);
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
