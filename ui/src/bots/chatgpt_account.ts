// The ChatGPT sign-in as the page knows it: the last status the backend gave,
// from a command's answer or from `chat-gpt-auth-changed`, and the commands
// that change it.
import { commands, type ChatGptAuthChanged, type ChatGptStatus } from "../ipc/generated";
import { unwrapIpc } from "../ipc/ipc-result";
import { createStore } from "../lib/store";
import { onEvent } from "../main_window/event_handlers";

export interface ChatGptAccountState {
  status: ChatGptStatus | null;
  /// True while this window's sign-out (or cancel) waits on the backend.
  signingOut: boolean;
}

export const chatgptAccount = createStore<ChatGptAccountState>({ status: null, signingOut: false });

// Counts the statuses the events brought: a command's answer that was sent
// before an event arrived is older than that event and is dropped, so a
// sign-in that ended at once is not shown as still waiting.
let eventsSeen = 0;
let followers = 0;
let stopEvents: (() => void) | null = null;

function apply(status: ChatGptStatus): void {
  chatgptAccount.set((s) => ({ ...s, status }));
}

/// Follows the sign-in's events until the answered function is called, and
/// reads the status now: for each view that shows it while mounted.
export function followChatgptAccount(): () => void {
  if (followers++ === 0) {
    stopEvents = onEvent("chat-gpt-auth-changed", (payload) => {
      eventsSeen++;
      apply((payload as ChatGptAuthChanged).status);
    });
  }
  void refreshChatgptAccount();
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    if (--followers === 0) {
      stopEvents?.();
      stopEvents = null;
    }
  };
}

/// Reads the status again; a failed read leaves the last one in place.
export async function refreshChatgptAccount(): Promise<void> {
  const seen = eventsSeen;
  try {
    const status = await commands.botsChatgptStatus();
    if (seen === eventsSeen) apply(status);
  } catch {
    /* the status stays as it was; the next event brings a new one */
  }
}

/// Starts a sign-in in the system browser; its outcome arrives as an event.
export async function startChatgptSignIn(): Promise<void> {
  const seen = eventsSeen;
  const status = await commands.botsChatgptSignIn();
  if (seen === eventsSeen) apply(status);
}

/// Signs out, which also ends a sign-in that is still waiting in the browser.
export async function signOutChatgpt(): Promise<void> {
  chatgptAccount.set((s) => ({ ...s, signingOut: true }));
  const seen = eventsSeen;
  try {
    const status = unwrapIpc(await commands.botsChatgptSignOut());
    if (seen === eventsSeen) apply(status);
  } finally {
    chatgptAccount.set((s) => ({ ...s, signingOut: false }));
  }
}
