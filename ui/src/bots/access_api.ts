// The person's answers to a bot's access requests and the projects it holds,
// over the generated bindings.
import { commands } from "../ipc/generated";
import type * as Generated from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { AccessRequest, AccessState, Grant, RequestKind } from "../ipc/generated";

// Views that show a bot's grants read them again when an answer may have changed them.
const grantWatchers = new Set<(bot: string) => void>();

/// Calls `watch` with the bot's id whenever its grants may have changed; answers the unsubscribe.
export function watchGrants(watch: (bot: string) => void): () => void {
  grantWatchers.add(watch);
  return () => grantWatchers.delete(watch);
}

function grantsChanged(bot: string): void {
  for (const watch of grantWatchers) watch(bot);
}

export const accessApi = {
  /// The projects the bot may read and coordinate workers in.
  grants: (id: string): Promise<Generated.Grant[]> => commands.botsGrants(id).then(unwrapIpc),
  /// Applies an approved request; answers the bot's reply to it.
  approve: async (id: string, thread: string, messageId: string): Promise<Generated.BotReply> => {
    const reply = await commands.botsApproveAccess(id, thread, messageId).then(unwrapIpc);
    grantsChanged(id);
    return reply;
  },
  /// Refuses a request.
  deny: (id: string, thread: string, messageId: string): Promise<null> =>
    commands.botsDenyAccess(id, thread, messageId).then(unwrapIpc),
  /// Takes a project back; answers the projects left.
  revoke: async (id: string, repoId: string): Promise<Generated.Grant[]> => {
    const left = await commands.botsRevokeAccess(id, repoId).then(unwrapIpc);
    grantsChanged(id);
    return left;
  },
};
