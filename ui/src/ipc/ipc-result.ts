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
