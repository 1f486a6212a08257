// The window of a conversation on screen, read by pages: the newest page
// joined to what is shown, and older pages put in front on scrolling up. A
// bot thread and a channel page through it alike.
import type { ActivityRun, ActivitySnapshot, ChatMessage, ConversationPage } from "./bots_api";

/// Messages per window of a conversation.
export const PAGE_SIZE = 30;

/// The messages on screen, oldest first, and the cursor of the page before them.
export interface ShownWindow {
  messages: ChatMessage[];
  olderCursor: string | null;
}

// A message read again as it was keeps the object on screen: its row, drawn
// only when its message changes, is then not drawn again with every read.
function keepUnchanged(shown: ChatMessage[], read: ChatMessage[]): ChatMessage[] {
  const before = new Map(shown.map((m) => [m.id, m]));
  return read.map((m) => {
    const old = before.get(m.id);
    return old && JSON.stringify(old) === JSON.stringify(m) ? old : m;
  });
}

/// The newest window `page` joined to what is on screen: the older messages
/// loaded before stay in front of it when the window still reaches them.
export function joinNewest(shown: ShownWindow, page: ShownWindow): ShownWindow {
  const read = keepUnchanged(shown.messages, page.messages);
  const first = read[0];
  const at = first ? shown.messages.findIndex((m) => m.id === first.id) : -1;
  if (at <= 0) return { messages: read, olderCursor: page.olderCursor };
  return { messages: [...shown.messages.slice(0, at), ...read], olderCursor: shown.olderCursor };
}

/// Reads older windows of a conversation, one read at a time. `read` answers
/// the page just before a message.
export function createOlderReader(read: (conversation: string, before: string) => Promise<ConversationPage>) {
  // The cursor whose window is being read, so a scroll asks for it once, and
  // how many older rows that read gathers before they go in front.
  let reading: string | null = null;
  let wanted = 0;
  /// Puts at least `rows` older messages (one window without it) in front of
  /// the messages on screen, reading windows in turn, in one call of `apply`;
  /// a second call while those windows are read only raises how many are
  /// gathered. Each change costs the page a drawing, so the windows a reader
  /// waits for go in together. A window that fails keeps those read before it
  /// and is thrown after them. `shown` answers null once the conversation is
  /// no longer on screen.
  return async function loadOlder(
    conversation: string, rows: number, shown: () => ShownWindow | null, apply: (next: ShownWindow) => void,
  ): Promise<void> {
    const olderCursor = shown()?.olderCursor;
    if (!olderCursor) return;
    const mark = `${conversation}\n${olderCursor}`;
    if (reading === mark) {
      wanted = Math.max(wanted, rows);
      return;
    }
    reading = mark;
    wanted = rows;
    const pages: ChatMessage[][] = [];
    let cursor: string | null = olderCursor;
    let gathered = 0;
    let failure: unknown = null;
    try {
      while (cursor && gathered < wanted) {
        let page: ConversationPage;
        try {
          page = await read(conversation, cursor);
        } catch (error) {
          if (pages.length === 0) throw error;
          failure = error;
          break;
        }
        if (shown()?.olderCursor !== olderCursor) return;
        pages.unshift(page.messages);
        gathered += page.messages.length;
        cursor = page.olderCursor;
      }
      const older = pages.flat();
      const now = shown()!.messages;
      // The windows lie before the first shown message: only the front can repeat them.
      const first = new Set(now.slice(0, older.length).map((m) => m.id));
      apply({ messages: [...older.filter((m) => !first.has(m.id)), ...now], olderCursor: cursor });
    } finally {
      if (reading === mark) reading = null;
    }
    if (failure !== null) throw failure;
  };
}

/// The runs on screen with a newer snapshot of the conversation's activity
/// put in front; null when the snapshot is no newer than what is shown (reads may cross).
export function joinActivity(shown: ActivityRun[], shownRevision: number | null, snap: ActivitySnapshot) {
  if (shownRevision !== null && snap.revision <= shownRevision) return null;
  const fresh = new Set(snap.runs.map((r) => r.id));
  const gone = new Set(snap.removedReplies);
  const kept = shown.filter((r) => !fresh.has(r.id) && !gone.has(r.replyId));
  return { activity: [...snap.runs, ...kept], activityRevision: snap.revision };
}
