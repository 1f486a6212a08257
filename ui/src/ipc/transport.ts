// The raw command call: one message to the shell's command bridge and its
// reply. The shell module owns this file's body; everything else in the UI
// reaches the backend through `invokeRaw`.

/// The bridge's reply: `ok` tells success from failure, `json` is the answer
/// (the result, or the failure value) as JSON text.
export interface RawReply {
  ok: boolean;
  json: string;
}

interface WebKitMessageHandlers {
  webkit?: {
    messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }>;
  };
}

/// Sends one command call and resolves to the bridge's reply. Rejects with a
/// script error when there is no bridge or its reply has the wrong shape.
export async function invokeRaw(command: string, args: Record<string, unknown>): Promise<RawReply> {
  const handler = (window as unknown as WebKitMessageHandlers).webkit?.messageHandlers?.tarnInvoke;
  if (!handler) {
    throw new Error(`the command bridge is not available to call ${command}`);
  }
  const reply = (await handler.postMessage({ command, args })) as Partial<RawReply> | null;
  if (!reply || typeof reply.ok !== "boolean" || typeof reply.json !== "string") {
    throw new Error(`the command bridge gave an unreadable reply to ${command}`);
  }
  return { ok: reply.ok, json: reply.json };
}
