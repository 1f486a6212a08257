// Unwraps the outcome of a command that fails with a plain text.
import { failureText } from "./ipc-result";
import type { Result } from "./result";

/// The data of an "ok" outcome; a failure throws an Error with its text.
export function unwrapRemote<T>(result: Result<T, string>): T {
  if (result.status === "ok") return result.data;
  throw new Error(failureText(result.error));
}
