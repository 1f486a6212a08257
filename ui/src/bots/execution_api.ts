// The commands of a bot's execution access and command patterns, over the
// generated bindings. Each call answers its data or throws with the backend's text.
import { commands } from "../ipc/generated";
import type { ExecutionMode, ExecutionSettings, HostGrantChange, RemoteHost } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { ExecutionMode, ExecutionSettings, ExecutionTask, HostGrantChange, RemoteHost } from "../ipc/generated";

export const executionApi = {
  /// The mode, the isolation check, the host exceptions and the eligible tasks; runs the check each time.
  settings: (bot: string): Promise<ExecutionSettings> => commands.botsExecutionSettings(bot).then(unwrapIpc),
  /// Switches the mode; a change clears every host exception.
  setMode: (bot: string, mode: ExecutionMode) => commands.botsExecutionSetMode(bot, mode).then(unwrapIpc),
  /// Adds or revokes one host exception; the task changes name the task.
  hostGrant: (bot: string, hostId: string, change: HostGrantChange, taskId: string | null) =>
    commands.botsExecutionHostGrant(bot, hostId, change, taskId).then(unwrapIpc),
  /// The registered SSH hosts.
  hosts: (): Promise<RemoteHost[]> => commands.remoteHosts().then(unwrapIpc),
  /// The bot's command patterns, in the order added.
  patterns: (bot: string): Promise<string[]> => commands.botsAllowedCommands(bot).then(unwrapIpc),
  /// Adds the patterns; answers the whole list after it.
  allow: (bot: string, patterns: string[]): Promise<string[]> => commands.botsAllowCommands(bot, patterns).then(unwrapIpc),
  /// Takes one pattern back, exactly as listed; answers the list after it.
  disallow: (bot: string, pattern: string): Promise<string[]> => commands.botsDisallowCommand(bot, pattern).then(unwrapIpc),
};
