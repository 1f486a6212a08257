// Handlers of typed events for views that mount later (terminals, browser,
// bots); a view registers its handler here under the event's name, and the
// main window hands each event to it. On its own so views need not import
// the window.
export const eventHandlers: Record<string, ((payload: unknown) => void) | undefined> = {};

const listeners = new Map<string, Set<(payload: unknown) => void>>();

/// Adds `handler` for the event `name` beside whatever else handles it, until
/// the function it answers is called: for views that come and go.
export function onEvent(name: string, handler: (payload: unknown) => void): () => void {
  let set = listeners.get(name);
  if (!set) {
    const added = new Set<(payload: unknown) => void>();
    const before = eventHandlers[name];
    eventHandlers[name] = (payload) => {
      before?.(payload);
      for (const listener of [...added]) listener(payload);
    };
    listeners.set(name, added);
    set = added;
  }
  set.add(handler);
  return () => void set.delete(handler);
}
