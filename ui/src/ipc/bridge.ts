// The shell's invoke as the typed bindings use it: resolves to the command's
// answer, or rejects with the failure value the backend sent (an IpcError
// object, a plain text, or an owner's failure record). Below the typed
// bindings, which call it; invoke.ts types the fakes over them.
import { invokeRaw } from "./transport";

export type Bridge = (command: string, args: Record<string, unknown>) => Promise<unknown>;

const bridgeInvoke: Bridge = async (command, args) => {
  const reply = await invokeRaw(command, args);
  let value: unknown;
  try {
    value = JSON.parse(reply.json);
  } catch {
    throw new Error(`the answer of ${command} is not JSON`);
  }
  if (!reply.ok) {
    throw value;
  }
  return value;
};

let current: Bridge = bridgeInvoke;

/// Replaces the command bridge (a fake backend in tests).
export function setBridge(fn: Bridge): void {
  current = fn;
}

/// Calls `command` with its named arguments (camelCase keys). A rejection is
/// either the backend's failure value or, for a fault in the page or the
/// bridge, a script Error.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await current(command, args)) as T;
}
