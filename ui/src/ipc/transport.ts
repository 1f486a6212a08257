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
  /// Calls without arguments that the entry document sent before the main
  /// script loaded (index.html), by command name.
  __tarnEarlyCalls?: Record<string, Promise<unknown> | undefined>;
}

// The first call of a command the entry document already sent takes that
// call's reply instead of asking again.
function takeEarlyCall(command: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  const early = (window as unknown as WebKitMessageHandlers).__tarnEarlyCalls;
  const sent = early?.[command];
  if (!sent || Object.keys(args).length > 0) return undefined;
  delete early[command];
  return sent;
}

/// Sends one command call and resolves to the bridge's reply. Rejects with a
/// script error when there is no bridge or its reply has the wrong shape.
export async function invokeRaw(command: string, args: Record<string, unknown>): Promise<RawReply> {
  let sent = takeEarlyCall(command, args);
  if (!sent) {
    const handler = (window as unknown as WebKitMessageHandlers).webkit?.messageHandlers?.tarnInvoke;
    if (!handler) {
      throw new Error(`the command bridge is not available to call ${command}`);
    }
    sent = handler.postMessage({ command, args });
  }
  const reply = (await sent) as Partial<RawReply> | null;
  if (!reply || typeof reply.ok !== "boolean" || typeof reply.json !== "string") {
    throw new Error(`the command bridge gave an unreadable reply to ${command}`);
  }
  return { ok: reply.ok, json: reply.json };
}
