// The MCP approval commands the bot views call: each server's rule, and the
// calls held in a conversation with the person's answer. Every view that
// shows them hears "mcp-approvals-changed" through `onApprovalsChanged`.
import { commands } from "../ipc/generated";
import type { ApprovalDecision, ConversationRef, McpApprovalsChanged, PendingView, RuleMode, ServerRule } from "../ipc/generated";
import type { IpcError } from "../ipc/ipc-error";
import { unwrapIpc } from "../ipc/ipc-result";
import type { Result } from "../ipc/result";
import { eventHandlers } from "../main_window/event_handlers";

export type { ApprovalDecision, ConversationRef, McpApprovalsChanged, PendingView, RuleMode, ServerRule };

const call = <T>(pending: Promise<Result<T, IpcError>>): Promise<T> => pending.then(unwrapIpc);

export const approvalsApi = {
  /// Every MCP server of the bot with its rule, by name.
  rules: (bot: string) => call(commands.botsMcpRules(bot)),
  /// Sets one server's rule and answers every rule after the change; `tools` counts only for "tools".
  setRule: (bot: string, server: string, mode: RuleMode, tools: string[]) =>
    call(commands.botsMcpSetRule(bot, server, mode, tools)),
  /// The calls held in one conversation, oldest first.
  pending: (bot: string, conversation: ConversationRef) => call(commands.botsMcpPending(bot, conversation)),
  /// Answers one held call of the conversation.
  answer: (bot: string, conversation: ConversationRef, id: string, decision: ApprovalDecision) =>
    call(commands.botsMcpAnswer({ bot, conversation, id, decision })),
};

const listeners = new Set<(change: McpApprovalsChanged) => void>();

/// Calls `listener` on every change of a conversation's held calls; answers the unsubscribe.
export function onApprovalsChanged(listener: (change: McpApprovalsChanged) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

eventHandlers["mcp-approvals-changed"] = (payload) => {
  for (const listener of [...listeners]) listener(payload as McpApprovalsChanged);
};
