// The commands of a bot's MCP servers, over the generated bindings.
import { commands } from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import type { Result } from "../ipc/result";

export type { BotMcpProbe, BotMcpReview, BotMcpServer, McpKind } from "../ipc/generated";

const call = <T>(pending: Promise<Result<T, IpcError>>): Promise<T> => pending.then(unwrapIpc);

const listeners = new Set<(bot: string) => void>();

/// Calls `listener` with the bot's id whenever its servers were added, changed or removed; answers the unsubscribe.
export function onServersChanged(listener: (bot: string) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/// Tells every listener that the bot's servers changed.
export function serversChanged(bot: string): void {
  for (const listener of [...listeners]) listener(bot);
}

const told = (bot: string) => <T>(value: T): T => { serversChanged(bot); return value; };

export const mcpApi = {
  /// The bot's servers by name, without their environment or headers.
  servers: (id: string) => call(commands.botsMcpServers(id)),
  /// What saving `config` would add and replace, with the digest the save must bring back.
  review: (id: string, config: string) => call(commands.botsMcpReview(id, config)),
  /// Saves `config` when it is still what was reviewed; the servers after it.
  addReviewed: (id: string, config: string, digest: string) =>
    call(commands.botsMcpAddReviewed(id, config, digest)).then(told(id)),
  /// Connects to one saved server and lists its tools; a failure is an answer too.
  probe: (id: string, name: string) => call(commands.botsMcpProbe(id, name)),
  /// Takes one server out; the servers after it.
  remove: (id: string, name: string) => call(commands.botsMcpRemove(id, name)).then(told(id)),
};
