// The error record commands answer, as the backend writes it (its type comes
// from the generated bindings).
import type { IpcError } from "./generated";

export type { IpcError, IpcErrorKind } from "./generated";

/// True for a value shaped like an IpcError record.
export function isIpcError(value: unknown): value is IpcError {
  if (!value || typeof value !== "object") return false;
  const record = value as Record<string, unknown>;
  return typeof record.kind === "string" && typeof record.message === "string";
}
