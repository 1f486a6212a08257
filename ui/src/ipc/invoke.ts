// The shell's invoke as the typed bindings use it: resolves to the command's
// answer, or rejects with the failure value the backend sent (an IpcError
// object, a plain text, or an owner's failure record).
import type { CommandCall } from "./generated";
import { invokeRaw } from "./transport";

type Bridge = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/// A fake backend: resolves a call's answer or rejects with its failure
/// value. Its calls are typed, so it reads the keys the backend reads.
export type RawInvoke = (...call: CommandCall) => Promise<unknown>;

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
export function setInvoke(fn: RawInvoke): void {
  current = fn as unknown as Bridge;
}

/// Calls `command` with its named arguments (camelCase keys). A rejection is
/// either the backend's failure value or, for a fault in the page or the
/// bridge, a script Error.
export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await current(command, args)) as T;
}
