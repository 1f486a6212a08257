// An open channel's page: its name and members, its conversation read by
// pages with each reply marked by the bot that wrote it, where its answer
// stands, and the message box. A sent message is answered in one long
// command; the page follows it through the channel's events meanwhile.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { SendHorizontal, Square, Trash2, Users } from "lucide-react";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";
import { TextField } from "../components/fields";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { ConfirmDialog } from "../main_window/ConfirmDialog";
import { toastError } from "../toasts/toasts";
import type { ActivityRun, BotSummary, ChatMessage } from "./bots_api";
import { ColorDot } from "./BotsPanel";
import { MembersDialog, memberName } from "./ChannelDialogs";
import type { ChannelSummary } from "./channels_api";
import { ChannelSendError, type ChannelAnswer, type LiveReply } from "./channels_store";
import { RunSteps } from "./ChatTurns";
import { FailedAnswer } from "./FailedAnswer";
import { ConversationList, messageTime } from "./ConversationList";
import { bots, channels } from "./instance";
import "./bots.css";

const NAMES = new Intl.ListFormat("en", { type: "conjunction" });

/// The line that tells where a channel's answer stands; empty while it is idle.
export function answerLine(answer: ChannelAnswer | undefined, members: string[], known: BotSummary[]): string {
  if (!answer) return "";
  if (answer.phase === "routing") return "Choosing who answers…";
  const name = (id: string) => (members.includes(id) ? memberName(id, known) : id);
  const who = answer.author ? `${name(answer.author)} is answering` : "Answering";
  return answer.waiting.length > 0 ? `${who}, then ${NAMES.format(answer.waiting.map(name))}` : who;
}

/// The bot that wrote a message: its dot and name while it is a member, its id otherwise.
function Speaker({ id, members, known }: { id: string; members: string[]; known: BotSummary[] }) {
  const bot = members.includes(id) ? known.find((b) => b.id === id) : undefined;
  return (
    <span className="chat-author chat-speaker" data-speaker={id}>
      {bot && <ColorDot color={bot.color} />}
      {bot ? bot.name : id}
    </span>
  );
}

interface RowProps {
  message: ChatMessage; members: string[]; known: BotSummary[]; index: number; measure: (el: HTMLLIElement | null) => void;
}

// Memoised: a row draws again only when its own message changes.
const ChannelMessageRow = memo(function ChannelMessageRow({ message: m, members, known, index, measure }: RowProps) {
  // A member's failed answer is that member's message, with Retry; the
  // channel's own notes (who answers could not be decided, the hand-off limit) read as notes.
  const failed = m.author === "error" && !!m.speaker;
  const note = m.author === "error" && !failed;
  return (
    <li className={`chat-message author-${m.author}${note ? " channel-note" : ""}`} data-message-id={m.id} data-index={index} ref={measure}>
      <div className="chat-meta">
        {m.author === "user" ? <span className="chat-author">You</span>
          : m.speaker ? <Speaker id={m.speaker} members={members} known={known} />
          : <span className="chat-author">Channel</span>}
        <time dateTime={new Date(m.at * 1000).toISOString()}>{messageTime(m.at)}</time>
      </div>
      {m.text && <div className="chat-text" role={note ? "note" : undefined}>{m.text}</div>}
      {m.stopped && <p className="chat-note">Stopped</p>}
      {failed && <FailedAnswer text={m.text} retry={() => channels.retry(m.id)} />}
    </li>
  );
});

/// The replies being written, and a row for the member who answers before its first piece.
function LiveReplies({ replies, answer, members, known, activity }: {
  replies: LiveReply[]; answer: ChannelAnswer | undefined; members: string[]; known: BotSummary[]; activity: ActivityRun[];
}) {
  const writing = answer?.phase === "answering" && answer.author && !answer.replied && !replies.some((r) => r.author === answer.author)
    ? [...replies, { author: answer.author, text: "" }] : replies;
  return (
    <>
      {writing.map((r) => (
        <li key={r.author} className="chat-message author-bot live-reply" aria-label="Reply being written" aria-busy="true">
          <div className="chat-meta"><Speaker id={r.author} members={members} known={known} /></div>
          {r.text && <div className="chat-text">{r.text}</div>}
          {activity.filter((run) => run.state === "running" && run.author === r.author).map((run) => <RunSteps key={run.id} run={run} />)}
          {!r.text && <p className="chat-note">Writing…</p>}
        </li>
      ))}
    </>
  );
}

function ChannelConversation({ channel }: { channel: ChannelSummary }) {
  const c = useStore(channels.store);
  const known = useStore(bots.store).bots;
  const live = c.live[channel.id] ?? [];
  const answer = c.answers[channel.id];
  const empty = c.messages.length === 0 && !c.olderCursor && live.length === 0 && !answer && !c.readError;
  return (
    <ConversationList
      conversation={channel.id}
      messages={c.messages}
      olderCursor={c.olderCursor}
      loadOlder={(rows) => channels.loadOlder(rows)}
      below={[live, answer, c.activity]}
      empty={empty ? "No messages in this channel yet" : null}
      sent={c.sending.includes(channel.id) ? channel.id : null}
      row={(m, index, measure) => (
        <ChannelMessageRow key={m.id} message={m} members={channel.members} known={known} index={index} measure={measure} />
      )}
      footer={
        <>
          {c.readError && <p className="field-error" role="alert">Could not read the channel's conversation: {c.readError}</p>}
          {c.activityError && <p className="field-error" role="alert">Could not read what the bots are doing: {c.activityError}</p>}
        </>
      }
    >
      <LiveReplies replies={live} answer={answer} members={channel.members} known={known} activity={c.activity} />
    </ConversationList>
  );
}

/// The message box of a channel: Enter sends, Shift+Enter breaks the line; Stop while the channel answers.
function ChannelMessageBox({ channel, busy }: { channel: ChannelSummary; busy: boolean }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; }, []);
  const ready = text.trim() !== "" && !busy;
  const send = () => {
    if (!ready) return;
    const sent = text;
    setText("");
    setError(null);
    channels.send(sent).catch((e: unknown) => {
      // A message the channel did not store comes back, unless a new one was begun.
      const kept = e instanceof ChannelSendError && e.saved;
      if (!mounted.current) {
        toastError(kept ? "The channel's answer failed" : "Could not send the message", errorText(e));
        return;
      }
      setError(errorText(e));
      if (!kept) setText((now) => (now === "" ? sent : now));
    });
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
    e.preventDefault();
    send();
  };
  return (
    <form className="message-box" aria-label="New message" onSubmit={(e) => { e.preventDefault(); send(); }}>
      <TextField
        multiline
        hideLabel
        label="Message"
        rows={3}
        placeholder={busy ? "Write your next message; send it once this answer is written" : `Write to ${channel.name}; @name asks that member`}
        value={text}
        error={error}
        onChange={(e) => setText(e.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      <div className="message-actions">
        <span className="spacer" />
        {busy && <Button icon={Square} onClick={() => void channels.stop().catch((e) => setError(errorText(e)))}>Stop</Button>}
        <Button type="submit" variant="primary" icon={SendHorizontal} disabled={!ready}>Send</Button>
      </div>
    </form>
  );
}

function ChannelPage({ channel }: { channel: ChannelSummary }) {
  const c = useStore(channels.store);
  const known = useStore(bots.store).bots;
  const [dialog, setDialog] = useState<"members" | "delete" | null>(null);
  const answer = c.answers[channel.id];
  const busy = answer !== undefined || c.sending.includes(channel.id);
  const line = answerLine(answer, channel.members, known);
  return (
    <>
      <header className="bot-page-head">
        <h2>{channel.name}</h2>
        <ul className="channel-members" aria-label="Members">
          {channel.members.map((id) => {
            const bot = known.find((b) => b.id === id);
            return <li key={id}>{bot && <ColorDot color={bot.color} />}{bot ? bot.name : id}</li>;
          })}
          {channel.members.length === 0 && <li className="summary">No members</li>}
        </ul>
        <span className="spacer" />
        <Button variant="quiet" icon={Users} onClick={() => setDialog("members")}>Members…</Button>
        <Button variant="quiet" icon={Trash2} onClick={() => setDialog("delete")}>Delete channel…</Button>
      </header>
      <div className="bot-page-body">
        <div className="bot-chat">
          <ChannelConversation channel={channel} />
          <p className="chat-note channel-status" role="status">{line}</p>
          <ChannelMessageBox key={channel.id} channel={channel} busy={busy} />
        </div>
      </div>
      {dialog === "members" && <MembersDialog channel={channel} onClose={() => setDialog(null)} />}
      {dialog === "delete" && (
        <ConfirmDialog
          title="Delete channel"
          text={`Delete “${channel.name}” with its conversation? Its bots stay. This cannot be undone.`}
          confirm="Delete channel"
          failure="Could not delete the channel"
          run={() => channels.delete(channel.id)}
          onClose={() => setDialog(null)}
        />
      )}
    </>
  );
}

/// The workspace of the Bots view while a channel is open.
export function ChannelWorkspace() {
  const c = useStore(channels.store);
  const channel = c.channels.find((x) => x.id === c.openId);
  return (
    <section className="bots-workspace" aria-label="Channel">
      {channel ? <ChannelPage channel={channel} /> : <EmptyState text="This channel no longer exists" />}
    </section>
  );
}
