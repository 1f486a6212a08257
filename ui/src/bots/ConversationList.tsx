// The stored messages of a conversation as a windowed list: only the rows
// near the box are in the page. Older windows put in front keep the rows on
// screen where they were; while the box is at the bottom it follows what is
// added below. A bot thread and a channel show their conversation through it.
import { useCallback, useEffect, useLayoutEffect, useRef, type ReactNode } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { EmptyState } from "../components/EmptyState";
import type { ChatMessage } from "./bots_api";
import { act } from "./act";
import { PAGE_SIZE } from "./conversation_window";

// Older windows are read while fewer rows than this lie above the first one
// on screen, so a reader scrolling up finds them drawn instead of waiting at the top.
const READ_AHEAD_ROWS = 2 * PAGE_SIZE;
// A reader at the very top waits for the read: each drawing of the page costs
// far more than a window's read, so more windows go in at once.
const AT_TOP_ROWS = 8 * PAGE_SIZE;
// A row's height before it is drawn, and the rows drawn beyond each edge of the box.
const ROW_ESTIMATE = 72;
const OVERSCAN = 4;
const estimateRow = () => ROW_ESTIMATE;

// One formatter for every row: `toLocaleString` builds a new one on each call,
// which costs far more than the formatting. The same fields as its default.
const WHEN = new Intl.DateTimeFormat(undefined, {
  year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "numeric", second: "numeric",
});

/// The date and time a message row shows.
export const messageTime = (at: number) => WHEN.format(new Date(at * 1000));

// A reader this near the bottom is reading the newest rows, and follows what is
// added below: a row measured taller, a scroll bar nudged by a wheel, leave it following.
const NEAR_BOTTOM_PX = 48;
const belowOf = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight;
const atBottomOf = (el: HTMLElement) => belowOf(el) < NEAR_BOTTOM_PX;

export interface ConversationListProps {
  /// The conversation shown: a new one starts at the bottom.
  conversation: string;
  messages: ChatMessage[];
  olderCursor: string | null;
  /// Puts at least `rows` older messages in front.
  loadOlder: (rows: number) => Promise<void>;
  /// What the rows after the stored ones show; while at the bottom the box
  /// follows each change. The same number of values on every render.
  below: readonly unknown[];
  /// Shown in place of the list when nothing is stored or under way.
  empty: string | null;
  /// A key of what the person is sending (null while nothing is): each new
  /// key puts the box at the bottom, where the sent message shows, wherever
  /// the reader was.
  sent?: string | null;
  /// One stored message's row; `measure` is its list item's ref.
  row: (message: ChatMessage, index: number, measure: (el: HTMLLIElement | null) => void) => ReactNode;
  /// Rows after the stored ones, inside the list.
  children?: ReactNode;
  /// What the box shows under the list.
  footer?: ReactNode;
}

export function ConversationList(props: ConversationListProps) {
  const { messages } = props;
  const box = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLOListElement>(null);
  const atBottom = useRef(true);
  const olderCursor = useRef(props.olderCursor);
  olderCursor.current = props.olderCursor;
  const loadOlder = useRef(props.loadOlder);
  loadOlder.current = props.loadOlder;
  // The list's own: a new key function each render would rebuild every row's place.
  const keyOf = useCallback((i: number) => messages[i].id, [messages]);
  // One read at a time: a second call for the cursor being read only raises
  // how many rows it gathers before they are drawn. A reader scrolled up to the
  // first row waits for them.
  const readAhead = (first: number) => {
    if (!olderCursor.current || first >= READ_AHEAD_ROWS) return;
    const rows = first === 0 && !atBottom.current ? AT_TOP_ROWS : READ_AHEAD_ROWS - first;
    act("Could not read older messages", () => loadOlder.current(rows));
  };
  const rows = useVirtualizer({
    count: messages.length,
    getScrollElement: () => box.current,
    estimateSize: estimateRow,
    getItemKey: keyOf,
    overscan: OVERSCAN,
    // Where the list starts inside the box (the box is its offset parent).
    scrollMargin: list.current?.offsetTop ?? 0,
    // Rows put in front leave the row on screen where it was.
    anchorTo: "end",
    // Rows measured after they were drawn change the height below: at the bottom, it stays at the bottom.
    onChange: (list) => {
      const el = box.current;
      if (el && atBottom.current && belowOf(el) >= 1) el.scrollTop = el.scrollHeight;
      if (list.range) readAhead(list.range.startIndex);
    },
  });
  // Before the follow below, so that it follows the sent message's row.
  useLayoutEffect(() => {
    if (props.sent) atBottom.current = true;
  }, [props.sent]);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    if (atBottom.current) el.scrollTop = el.scrollHeight;
    atBottom.current = atBottomOf(el);
    // A window just put in front may leave the reader still near the top: the next is read at once.
    // The list's range may predate the rows put in front: the row at the box's top is asked for.
    if (el.clientHeight > 0) readAhead(rows.getVirtualItemForOffset(el.scrollTop)?.index ?? 0);
  }, [messages, props.olderCursor, props.sent, ...props.below]);
  useEffect(() => {
    atBottom.current = true;
  }, [props.conversation]);
  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    atBottom.current = atBottomOf(el);
  };
  const items = rows.getVirtualItems();
  const margin = rows.options.scrollMargin;
  const above = items.length > 0 ? items[0].start - margin : 0;
  const belowHeight = items.length > 0 ? rows.getTotalSize() - (items[items.length - 1].end - margin) : 0;
  return (
    <div className="bot-conversation" ref={box} onScroll={onScroll} aria-label="Conversation">
      {props.olderCursor && <p className="chat-note">Loading older messages…</p>}
      {props.empty !== null ? (
        <EmptyState text={props.empty} />
      ) : (
        <ol className="chat-messages" ref={list}>
          {above > 0 && <li className="chat-spacer" role="presentation" style={{ height: above }} />}
          {items.map(({ index }) => props.row(messages[index], index, rows.measureElement))}
          {belowHeight > 0 && <li className="chat-spacer" role="presentation" style={{ height: belowHeight }} />}
          {props.children}
        </ol>
      )}
      {props.footer}
    </div>
  );
}
