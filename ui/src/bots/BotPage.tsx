// The chosen bot's page: its threads beside the chosen thread's conversation,
// newest message at the bottom, older windows read on scrolling up.
import { memo, useEffect, useMemo, useState } from "react";
import { Download, PanelRight, Pencil, Plus, Trash2 } from "lucide-react";
import { Button, IconButton } from "../components/Button";
import { Dialog } from "../components/Dialog";
import { EmptyState } from "../components/EmptyState";
import { Menu } from "../components/Menu";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { ConfirmDialog } from "../main_window/ConfirmDialog";
import { botsApi, isAutomaticThread, type BotDetail, type BotSummary, type ChatImage, type ChatMessage, type ThreadSummary, type TurnRecord } from "./bots_api";
import { act } from "./act";
import { BotDrawer } from "./BotDrawer";
import { ColorDot } from "./BotsPanel";
import { liveText, runningTurn } from "./bots_store";
import { ConversationList, messageTime } from "./ConversationList";
import { ChatTurns, TurnStatus } from "./ChatTurns";
import { FailedAnswer } from "./FailedAnswer";
import { publishable, ReplyReport } from "./ReplyReport";
import { RequestCard } from "./RequestCard";
import { bots, channels } from "./instance";
import { ChannelWorkspace } from "./ChannelPage";
import { MessageBox } from "./MessageBox";
import "./bots.css";

const threadTitle = (t: ThreadSummary) => t.title || "Untitled thread";

export const TRIGGER_THREAD_NOTE = "This thread belongs to a trigger run. Its tools worked only while the run lasted: "
  + "a message you send here is answered without them.";

function RenameThreadDialog({ thread, onClose }: { thread: ThreadSummary; onClose: () => void }) {
  const [title, setTitle] = useState(thread.title);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    try {
      await bots.renameThread(thread.id, title);
      onClose();
    } catch (e) {
      setError(errorText(e));
    }
  };
  return (
    <Dialog title="Rename thread" onClose={onClose} primary={{ label: "Rename", run: () => void save() }}>
      <TextField label="Title" hint="Leave empty for an untitled thread." value={title} error={error} onChange={(e) => setTitle(e.currentTarget.value)} />
    </Dialog>
  );
}

type ThreadDialog = { kind: "rename" | "delete"; thread: ThreadSummary } | null;

function ThreadList({ threads, current }: { threads: ThreadSummary[]; current: string | null }) {
  const [dialog, setDialog] = useState<ThreadDialog>(null);
  return (
    <nav className="bot-threads" aria-label="Threads">
      <header className="bot-threads-head">
        <h3>Threads</h3>
        <IconButton icon={Plus} label="New thread" onClick={() => act("Could not start a thread", () => bots.newThread())} />
      </header>
      <ul className="thread-list">
        {threads.map((t) => (
          <li key={t.id} className={`thread-row${t.id === current ? " selected" : ""}`} aria-current={t.id === current ? "true" : undefined}>
            <Button className="thread-select" onClick={() => act("Could not open the thread", () => bots.selectThread(t.id))}>
              {threadTitle(t)}
            </Button>
            <Menu
              label={`Thread actions: ${threadTitle(t)}`}
              items={[
                { label: "Rename…", icon: Pencil, onSelect: () => setDialog({ kind: "rename", thread: t }) },
                { label: "Delete…", icon: Trash2, onSelect: () => setDialog({ kind: "delete", thread: t }) },
              ]}
            />
          </li>
        ))}
      </ul>
      {dialog?.kind === "rename" && <RenameThreadDialog thread={dialog.thread} onClose={() => setDialog(null)} />}
      {dialog?.kind === "delete" && (
        <ConfirmDialog
          title="Delete thread"
          text={`Delete “${threadTitle(dialog.thread)}” with its conversation and images? This cannot be undone.`}
          confirm="Delete thread"
          failure="Could not delete the thread"
          run={() => bots.deleteThread(dialog.thread.id)}
          onClose={() => setDialog(null)}
        />
      )}
    </nav>
  );
}

/// An image card: its bytes are read when it is shown, and saved where the person chooses.
function ImageCard({ bot, thread, image }: { bot: string; thread: string; image: ChatImage }) {
  const [src, setSrc] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => {
    let gone = false;
    botsApi.readImage(bot, thread, image.id).then(
      (f) => !gone && setSrc(`data:${f.mime};base64,${f.data}`),
      (e) => !gone && setError(errorText(e)),
    );
    return () => { gone = true; };
  }, [bot, thread, image.id]);
  const save = () => {
    setSaving(true);
    setSaved(null);
    botsApi.saveImage(bot, thread, image.id).then(
      (written) => setSaved(written ? { ok: true, text: "Saved" } : null),
      (e) => setSaved({ ok: false, text: errorText(e) }),
    ).finally(() => setSaving(false));
  };
  return (
    <figure className="chat-image">
      {src ? <img src={src} alt={image.name} width={image.width} height={image.height} /> : error ? <p className="field-error">{error}</p> : null}
      <figcaption>
        {image.name}
        <Button variant="quiet" icon={Download} disabled={saving} onClick={save}>Save image</Button>
        {saved && <span className={saved.ok ? "form-status" : "field-error"} role="status">{saved.text}</span>}
      </figcaption>
    </figure>
  );
}

// A message names the bot that wrote it by id; the person sees its name.
function authorName(m: ChatMessage, bot: BotDetail, known: BotSummary[]): string {
  if (m.author === "user") return "You";
  if (m.author === "error") return bot.name;
  if (!m.speaker || m.speaker === bot.id) return bot.name;
  return known.find((b) => b.id === m.speaker)?.name ?? m.speaker;
}

const REPLY_SUFFIX = "-reply";

/// A failed turn's reply, once its question is shown: Retry asks again in its place.
function FailedReply({ message: m, asked }: { message: ChatMessage; asked: boolean }) {
  if (!asked) return null;
  const turn = m.id.slice(0, -REPLY_SUFFIX.length);
  return <FailedAnswer text={m.text} retry={() => bots.retryFailed(turn)} />;
}

interface RowProps {
  message: ChatMessage; bot: BotDetail; known: BotSummary[]; thread: string; turn?: TurnRecord; stored?: boolean;
  asked?: boolean; index?: number; measure?: (el: HTMLLIElement | null) => void;
}

// Memoised: a row draws again only when its own message or turn changes.
const MessageRow = memo(function MessageRow({ message: m, bot, known, thread, turn, stored, asked = false, index, measure }: RowProps) {
  return (
    <li className={`chat-message author-${m.author}`} data-message-id={m.id} data-index={index} ref={measure}>
      <div className="chat-meta">
        <span className="chat-author">{authorName(m, bot, known)}</span>
        <time dateTime={new Date(m.at * 1000).toISOString()}>{messageTime(m.at)}</time>
      </div>
      {m.text && <div className="chat-text">{m.text}</div>}
      {m.image && <ImageCard bot={bot.id} thread={thread} image={m.image} />}
      {m.request && <RequestCard bot={bot.id} thread={thread} messageId={m.id} request={m.request} />}
      {m.stopped && <p className="chat-note">Stopped</p>}
      {turn && <TurnStatus turn={turn} />}
      {stored && publishable(m) && <ReplyReport bot={bot.id} thread={thread} message={m.id} />}
      {m.author === "error" && <FailedReply message={m} asked={asked} />}
    </li>
  );
});

/// The shown thread's conversation: its stored messages, then its unfinished turns and the reply being written.
function Conversation({ bot, thread }: { bot: BotDetail; thread: string }) {
  const s = useStore(bots.store);
  const { messages } = s;
  const stored = useMemo(() => new Set(messages.map((m) => m.id)), [messages]);
  const turnOf = useMemo(() => new Map(s.turns.map((t) => [t.question.id, t])), [s.turns]);
  const empty = messages.length === 0 && s.turns.length === 0 && s.sending.length === 0 && !liveText(s) && !s.olderCursor;
  return (
    <ConversationList
      conversation={thread}
      messages={messages}
      olderCursor={s.olderCursor}
      loadOlder={(rows) => bots.loadOlder(rows)}
      below={[s.turns, s.sending, s.live, s.activity]}
      empty={empty ? "No messages in this thread yet" : null}
      sent={s.sending.at(-1)?.turn ?? null}
      row={(m, index, measure) => (
        <MessageRow key={m.id} message={m} bot={bot} known={s.bots} thread={thread} turn={turnOf.get(m.id)} stored
          asked={m.id.endsWith(REPLY_SUFFIX) && stored.has(m.id.slice(0, -REPLY_SUFFIX.length))}
          index={index} measure={measure} />
      )}
      footer={
        <>
          {s.turnsError && <p className="field-error" role="alert">Could not read the thread's unfinished messages: {s.turnsError}</p>}
          {s.activityError && <p className="field-error" role="alert">Could not read what the bot is doing: {s.activityError}</p>}
          {s.pendingRequests.length > 0 && (
            <section className="chat-pending" aria-label="Waiting for your decision">
              <h4>Waiting for your decision</h4>
              <ol className="chat-messages">
                {s.pendingRequests.map((m) => <MessageRow key={m.id} message={m} bot={bot} known={s.bots} thread={thread} />)}
              </ol>
            </section>
          )}
        </>
      }
    >
      <ChatTurns state={s} bot={bot} stored={stored} />
    </ConversationList>
  );
}

/// The workspace of the Bots view: the open channel's page, the chosen bot's, or what to do first.
export function BotsWorkspace() {
  const s = useStore(bots.store);
  const openChannel = useStore(channels.store).openId;
  const detail = s.detail;
  if (openChannel) return <ChannelWorkspace />;
  if (!s.selectedId) {
    return (
      <section className="bots-workspace" aria-label="Bot">
        <EmptyState text={s.loaded && s.bots.length === 0 ? "No bots yet" : "Choose a bot to see its threads, or a channel"} />
      </section>
    );
  }
  return (
    <section className="bots-workspace" aria-label="Bot">
      {detail && (
        <>
          <header className="bot-page-head">
            <ColorDot color={detail.color} />
            <h2>{detail.name}</h2>
            {detail.title && <span className="summary">{detail.title}</span>}
            <span className="spacer" />
            <IconButton
              icon={PanelRight}
              label="Bot settings"
              aria-pressed={s.drawerOpen}
              onClick={() => bots.setDrawer(!s.drawerOpen)}
            />
          </header>
          <div className="bot-page-body">
            <ThreadList threads={s.threads} current={s.threadId} />
            {s.threadId && (
              <div className="bot-chat">
                <Conversation bot={detail} thread={s.threadId} />
                {isAutomaticThread(s.threadId) && <p className="chat-note trigger-thread-note" role="note">{TRIGGER_THREAD_NOTE}</p>}
                <MessageBox key={s.threadId} answering={runningTurn(s) !== null || liveText(s) !== ""} />
              </div>
            )}
            {s.drawerOpen && <BotDrawer key={detail.id} detail={detail} />}
          </div>
        </>
      )}
    </section>
  );
}
