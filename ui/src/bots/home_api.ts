// The home documents of a bot (instructions, memory, topics, reports) and
// its memory view, over the generated bindings. The home commands fail with
// a kind, which the view words itself.
import { commands } from "../ipc/generated";
import type { BotHomeFailure, BotHomeFailureKind, BotHomeFile } from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import type { Result } from "../ipc/result";

export type { BotHomeDocument, BotHomeFailureKind, BotHomeFile, BotHomeIndex, MemoryView } from "../ipc/generated";

const FAILURE_TEXTS: Record<BotHomeFailureKind, string> = {
  unknownBot: "This bot no longer exists.",
  conflict: "This document changed since you opened it. Reload it to see the current text before saving.",
  notFound: "This document no longer exists.",
  tooLarge: "This document is too large.",
  invalidName: "That name is not valid.",
  invalidRequest: "This document cannot be saved like this.",
  confidential: "A protected conversation cannot be saved as a report.",
  stopped: "A stopped reply cannot be saved as a report.",
  other: "The bot's folder could not be read or written.",
};

/// A refused home call; `kind` says why.
export class HomeFailureError extends Error {
  readonly kind: BotHomeFailureKind;

  constructor(kind: BotHomeFailureKind) {
    super(FAILURE_TEXTS[kind] ?? FAILURE_TEXTS.other);
    this.name = "HomeFailureError";
    this.kind = kind;
  }
}

const home = <T>(pending: Promise<Result<T, BotHomeFailure | string>>): Promise<T> =>
  pending.then((result) => {
    if (result.status === "ok") return result.data;
    const failure = result.error;
    if (typeof failure === "object" && failure && "kind" in failure) throw new HomeFailureError(failure.kind);
    throw new Error(String(failure));
  });
const call = <T>(pending: Promise<Result<T, IpcError>>): Promise<T> => pending.then(unwrapIpc);

export const homeApi = {
  /// The bot's memory topics and reports, by name.
  list: (id: string) => home(commands.botsHomeList(id)),
  /// One document with the revision a save must name.
  read: (id: string, file: BotHomeFile) => home(commands.botsHomeRead(id, file)),
  /// Saves over `expected`; a HomeFailureError of kind "conflict" when the file changed meanwhile.
  save: (id: string, file: BotHomeFile, expected: string, text: string) =>
    home(commands.botsHomeSave(id, file, expected, text)),
  /// The memory with how many of its lines load into each turn.
  memory: (id: string) => call(commands.botsMemory(id)),
};
