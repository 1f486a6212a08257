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

/// Calls a built-in operation; resolves to its answer, rejects with the
/// shell's failure text (a refused grant names the operation).
export async function shellCall<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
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
