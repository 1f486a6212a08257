// The terminal commands as the terminal view calls them: unwrapped, with the
// arguments the view never sets filled in.
import { commands, type Channel, type OutputBytes } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";

export type { AgentStatus, TerminalInfo, TerminalSnapshot } from "../ipc/generated";

export const terminalCommands = {
  /// With `memberId` the session is that Team member's; without it the team gets a member for it.
  create: (worktreePath: string, command: string | null, cols: number, rows: number, memberId: string | null = null) =>
    commands.createTerminal(worktreePath, command, cols, rows, memberId).then(unwrapIpc),
  list: () => commands.listTerminals().then(unwrapIpc),
  /// `drawn` on a new attach of a view that lost its channel: what it drew (see `terminal_attach`).
  attach: (id: string, onOutput: Channel<OutputBytes>, drawn: number | null = null) =>
    commands.terminalAttach(id, onOutput, drawn).then(unwrapIpc),
  write: (id: string, data: string) => commands.writeTerminal(id, data).then(unwrapIpc),
  resize: (id: string, cols: number, rows: number) => commands.resizeTerminal(id, cols, rows).then(unwrapIpc),
  close: (id: string) => commands.closeTerminal(id).then(unwrapIpc),
  restore: (id: string) => commands.restoreTerminal(id).then(unwrapIpc),
  markSeen: (id: string) => commands.markAgentSeen(id).then(unwrapIpc),
};
