// The command bridge as tests replace it: a fake backend whose calls are
// typed by the typed bindings. The bridge itself is in bridge.ts, below them.
import { invoke, setBridge, type Bridge } from "./bridge";
import type { CommandCall } from "./generated";

export { invoke };

/// A fake backend: resolves a call's answer or rejects with its failure
/// value. Its calls are typed, so it reads the keys the backend reads.
export type RawInvoke = (...call: CommandCall) => Promise<unknown>;

/// Replaces the command bridge (a fake backend in tests).
export function setInvoke(fn: RawInvoke): void {
  setBridge(fn as unknown as Bridge);
}
