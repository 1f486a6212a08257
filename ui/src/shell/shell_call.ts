// The shell's built-in operations (events, windows, dialogs, notifications,
// channels): one message to the "tarnShell" handler and its {ok, json} reply.

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

/// The named script-message handler, or undefined outside the shell.
export function messageHandler(name: string): MessageHandler | undefined {
  const webkit = (window as unknown as { webkit?: { messageHandlers?: Record<string, MessageHandler> } }).webkit;
  return webkit?.messageHandlers?.[name];
}

// Listens asked for in one task leave in one call once its work is done (a
// window's start asks for dozens at once), or before the next message the page
// sends, so the shell sees them in the page's order: a read sent after a listen
// is answered after the shell listens. Each waits for its own name's answer: a
// refused call is asked again name by name, so only a refused name fails.
type Waiter = { resolve: () => void; reject: (error: unknown) => void };
let pendingListens: Map<string, Waiter> | null = null;

/// Tells the shell that this page listens for event `name`.
export function listenOnShell(name: string): Promise<void> {
  return new Promise((resolve, reject) => {
    if (!pendingListens) {
      const batch = new Map<string, Waiter>();
      pendingListens = batch;
      queueMicrotask(() => {
        if (pendingListens === batch) flushListens();
      });
    }
    const earlier = pendingListens.get(name);
    pendingListens.set(name, earlier ? { resolve: () => (earlier.resolve(), resolve()), reject: (e) => (earlier.reject(e), reject(e)) } : { resolve, reject });
  });
}

/// Sends the listens still waiting, now.
export function flushListens(): void {
  const batch = pendingListens;
  pendingListens = null;
  if (!batch) return;
  const names = [...batch.keys()];
  const one = (name: string) =>
    shellCall("event.listen", { event: name }).then(() => batch.get(name)!.resolve(), (e: unknown) => batch.get(name)!.reject(e));
  if (names.length === 1) {
    void one(names[0]);
    return;
  }
  shellCall("event.listen", { events: names }).then(
    () => batch.forEach((waiter) => waiter.resolve()),
    () => names.forEach((name) => void one(name)),
  );
}

/// Calls a built-in operation; resolves to its answer, rejects with the
/// shell's failure text (a refused grant names the operation).
export async function shellCall<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  flushListens();
  const handler = messageHandler("tarnShell");
  if (!handler) {
    throw new Error(`the shell is not available to call ${op}`);
  }
  const reply = (await handler.postMessage({ op, args })) as { ok?: unknown; json?: unknown } | null;
  if (!reply || typeof reply.ok !== "boolean" || typeof reply.json !== "string") {
    throw new Error(`the shell gave an unreadable reply to ${op}`);
  }
  const value = JSON.parse(reply.json) as unknown;
  if (!reply.ok) {
    throw value;
  }
  return value as T;
}
