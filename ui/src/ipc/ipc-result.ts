// Unwraps the outcome of a command that fails with an IpcError.
import { isIpcError, type IpcError, type IpcErrorKind } from "./ipc-error";
import type { Result } from "./result";

/// A failed command: `message` is the text to show, `kind` the value to branch on.
export class IpcRequestError extends Error {
  readonly kind: IpcErrorKind;

  constructor(error: IpcError) {
    super(error.message);
    this.name = "IpcRequestError";
    this.kind = error.kind;
  }
}

/// The data of an "ok" outcome. An IpcError throws an IpcRequestError; a plain
/// text (a failure of the shell, such as an unreadable argument) throws an
/// Error with that text.
export function unwrapIpc<T>(result: Result<T, IpcError | string>): T {
  if (result.status === "ok") return result.data;
  const failure: unknown = result.error;
  if (isIpcError(failure)) throw new IpcRequestError(failure);
  throw new Error(failureText(failure));
}

/// The text of a failure value of any form.
export function failureText(failure: unknown): string {
  if (typeof failure === "string") return failure;
  if (failure && typeof failure === "object" && typeof (failure as { message?: unknown }).message === "string") {
    return (failure as { message: string }).message;
  }
  return JSON.stringify(failure) ?? String(failure);
}

/// Text of any thrown value, for notices.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === "string") return e;
  return String(e);
}

/// A command function that answers its data, throwing as unwrapIpc does.
export type Unwrapped<F> = F extends (...args: infer A) => Promise<Result<infer T, IpcError | string>>
  ? (...args: A) => Promise<T>
  : never;

/// The chosen commands with unwrapIpc applied to each answer, for stores
/// that take their calls as a replaceable set.
export function unwrapped<C, K extends keyof C>(source: C, keys: readonly K[]): { [P in K]: Unwrapped<C[P]> } {
  const out: Partial<Record<K, unknown>> = {};
  for (const key of keys) {
    const call = source[key] as unknown as (...args: unknown[]) => Promise<Result<unknown, IpcError | string>>;
    out[key] = async (...args: unknown[]) => unwrapIpc(await call(...args));
  }
  return out as { [P in K]: Unwrapped<C[P]> };
}
