// System notifications for agents: sent by the page itself, per the
// `notifications` settings, only while the window is not in front.
import { settings } from "../settings/settings_store";
import { notify } from "../shell/window";
import { sessionStore, tabLabel } from "../terminal/sessions";
import type { AgentStatus } from "../terminal/terminal_api";
import { notificationFor } from "./agent_status";

/// Handles one `agent-status-changed` payload.
export function notifyAgentStatus(payload: unknown, inFront: () => boolean = () => document.hasFocus()): void {
  const { id, status } = payload as { id: string; status: AgentStatus | null };
  const allow = settings.store.get().snapshot?.config.notifications;
  if (!allow || inFront()) return;
  const note = notificationFor(status, allow);
  if (!note) return;
  const session = sessionStore.get().find((s) => s.id === id);
  void notify(note.title, session ? `${tabLabel(session)} in ${session.worktreePath}` : undefined).catch(() => undefined);
}
