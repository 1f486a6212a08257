// What an agent is doing in the page this window shows: the last activity
// the backend reported for that page, forgotten 40 seconds after the last
// one or as soon as the backend says no agent is in control any more.
import type { BrowserAgentActivity } from "../ipc/generated";
import { createStore } from "../lib/store";
import { eventHandlers } from "../main_window/event_handlers";
import { browserStore } from "./browser_store";

export const ACTIVITY_LINGER_MS = 40_000;

export interface AgentActivity {
  agent: string;
  summary: string;
  page: number;
}

export const agentActivityStore = createStore<{ activity: AgentActivity | null }>({ activity: null });

let forgetTimer: ReturnType<typeof setTimeout> | null = null;

export function forgetAgentActivity(): void {
  if (forgetTimer !== null) clearTimeout(forgetTimer);
  forgetTimer = null;
  agentActivityStore.set({ activity: null });
}

/// Keeps an activity of the page this window shows; one of another page is dropped.
export function applyAgentActivity(event: BrowserAgentActivity): void {
  if (event.page !== browserStore.get().state?.page) return;
  if (forgetTimer !== null) clearTimeout(forgetTimer);
  forgetTimer = setTimeout(forgetAgentActivity, ACTIVITY_LINGER_MS);
  agentActivityStore.set({ activity: { agent: event.agent, summary: event.summary, page: event.page } });
}

/// The bar's line, such as "Claude Code is in control · Reading the page".
export function activityLine(activity: AgentActivity): string {
  return `${activity.agent} is in control · ${activity.summary}`;
}

eventHandlers["browser-agent-activity"] = (p) => applyAgentActivity(p as BrowserAgentActivity);
eventHandlers["browser-agent-released"] = () => forgetAgentActivity();
