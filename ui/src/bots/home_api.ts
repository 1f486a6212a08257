// The home documents of a bot (instructions, memory, topics, reports) and
// its memory view, over the generated bindings. The home commands fail with
// a kind, which the view words itself.
import { commands } from "../ipc/generated";
import type { BotHomeFailure, BotHomeFailureKind, BotHomeFile } from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import type { Result } from "../ipc/result";

export type { BotHomeDocument, BotHomeFailureKind, BotHomeFile, BotHomeIndex, MemoryView } from "../ipc/generated";

// The same kind reads differently for an edited document and for a reply
// being published: a conflict there is a report name already taken.
const SAVE_TEXTS: Record<BotHomeFailureKind, string> = {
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

const PUBLISH_TEXTS: Record<BotHomeFailureKind, string> = {
  unknownBot: "This bot no longer exists.",
  conflict: "There’s already a report with that name.",
  notFound: "This reply is no longer in the conversation.",
  tooLarge: "This reply is too large for a report.",
  invalidName: "A report name has 1 to 40 characters: a to z, 0 to 9 and -.",
  invalidRequest: "Only a finished reply of the bot can be saved as a report.",
  confidential: "A protected conversation cannot be saved as a report.",
  stopped: "A stopped reply cannot be saved as a report.",
  other: "The bot's folder could not be read or written.",
};

type HomeAction = "save" | "publish";

/// A refused home call; `kind` says why, and the message words it for what was being done.
export class HomeFailureError extends Error {
  readonly kind: BotHomeFailureKind;

  constructor(kind: BotHomeFailureKind, action: HomeAction = "save") {
    const texts = action === "publish" ? PUBLISH_TEXTS : SAVE_TEXTS;
    super(texts[kind] ?? texts.other);
    this.name = "HomeFailureError";
    this.kind = kind;
  }
}

const home = <T>(pending: Promise<Result<T, BotHomeFailure | string>>, action: HomeAction = "save"): Promise<T> =>
  pending.then((result) => {
    if (result.status === "ok") return result.data;
    const failure = result.error;
    if (typeof failure === "object" && failure && "kind" in failure) throw new HomeFailureError(failure.kind, action);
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
  /// Publishes one finished reply of a direct thread as version 1 of the new report `name`.
  saveReply: async (id: string, thread: string, message: string, name: string) => {
    await home(commands.botsHomeSaveReply(id, thread, message, name), "publish");
    for (const listener of [...reportListeners]) listener(id);
  },
  /// The memory with how many of its lines load into each turn.
  memory: (id: string) => call(commands.botsMemory(id)),
};

const reportListeners = new Set<(bot: string) => void>();

/// Calls `listener` with the bot's id whenever this window published a report; answers the unsubscribe.
export function onReportPublished(listener: (bot: string) => void): () => void {
  reportListeners.add(listener);
  return () => reportListeners.delete(listener);
}
