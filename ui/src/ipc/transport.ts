// The raw command call: one message to the shell's command bridge and its
// reply. The shell module owns this file's body; everything else in the UI
// reaches the backend through `invokeRaw`.
import { flushListens } from "../shell/shell_call";

/// The bridge's reply: `ok` tells success from failure, `json` is the answer
/// (the result, or the failure value) as JSON text.
export interface RawReply {
  ok: boolean;
  json: string;
}

/// A call the entry document sent before the main script loaded (index.html).
export interface EarlyCall {
  args: Record<string, unknown>;
  reply: Promise<unknown>;
}

interface WebKitMessageHandlers {
  webkit?: {
    messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }>;
  };
  /// The entry document's early calls, by command name.
  __tarnEarlyCalls?: Record<string, EarlyCall | undefined>;
}

const sameArgs = (a: Record<string, unknown>, b: Record<string, unknown>) => JSON.stringify(a) === JSON.stringify(b);

// The first call of a command the entry document already sent with the same
// arguments takes that call's reply instead of asking again. An early call
// with arguments (a watch) that a call with others overtakes is dropped, and
// the new call leaves once it has been answered, so the backend sees the two
// in the page's order.
function takeEarlyCall(command: string, args: Record<string, unknown>): { reply: Promise<unknown>; taken: boolean } | undefined {
  const early = (window as unknown as WebKitMessageHandlers).__tarnEarlyCalls;
  const call = early?.[command];
  if (!early || !call) return undefined;
  const taken = sameArgs(call.args, args);
  if (!taken && Object.keys(call.args).length === 0) return undefined;
  delete early[command];
  return { reply: call.reply, taken };
}

/// Sends one command call and resolves to the bridge's reply. Rejects with a
/// script error when there is no bridge or its reply has the wrong shape.
export async function invokeRaw(command: string, args: Record<string, unknown>): Promise<RawReply> {
  // A listen the page asked for first reaches the shell first.
  flushListens();
  const early = takeEarlyCall(command, args);
  let sent: Promise<unknown>;
  if (early?.taken) {
    sent = early.reply;
  } else {
    const handler = (window as unknown as WebKitMessageHandlers).webkit?.messageHandlers?.tarnInvoke;
    if (!handler) {
      throw new Error(`the command bridge is not available to call ${command}`);
    }
    const post = () => handler.postMessage({ command, args });
    sent = early ? early.reply.then(post, post) : post();
  }
  const reply = (await sent) as Partial<RawReply> | null;
  if (!reply || typeof reply.ok !== "boolean" || typeof reply.json !== "string") {
    throw new Error(`the command bridge gave an unreadable reply to ${command}`);
  }
  return { ok: reply.ok, json: reply.json };
}
