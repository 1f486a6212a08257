// The commands a bot left running, over the generated bindings.
import { commands } from "../ipc/generated";
import type { RunningCommand } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { BotCommandsChanged, RunningCommand } from "../ipc/generated";

export const commandsApi = {
  running: async (id: string): Promise<RunningCommand[]> => unwrapIpc(await commands.botsRunningCommands(id)),
  stop: async (id: string, session: string): Promise<void> => {
    unwrapIpc(await commands.botsStopCommand(id, session));
  },
};
