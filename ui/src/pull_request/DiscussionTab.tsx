// The Discussion tab: a comment box, the inline review threads with replies
// and resolving, and the conversation of comments and reviews in time order.
import { useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { toastInfo } from "../toasts/toasts";
import { prCommands, type DiscussionComment, type ReviewThread } from "./pr_api";
import { ageText, conversation, needsClamp, VERDICT_PHRASES } from "./pr_logic";
import { prStore } from "./pr_store";
import { Button } from "../components/Button";
import { TextField } from "../components/fields";
import { EmptyState } from "../components/EmptyState";

function Body({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  const clamp = needsClamp(text);
  return (
    <>
      <div className={`pr-body${clamp && !open ? " clamped" : ""}`}>{text}</div>
      {clamp && <Button variant="link" onClick={() => setOpen(!open)}>{open ? "Show less" : "Show more"}</Button>}
    </>
  );
}

function Comment({ c, readAt }: { c: DiscussionComment; readAt: number }) {
  return (
    <li className="pr-comment" data-comment={c.id}>
      <div className="hint">{c.author} · {ageText(c.createdAt, readAt)}</div>
      <Body text={c.body} />
    </li>
  );
}

function Thread({ path, thread, readAt, reload }: { path: string; thread: ReviewThread; readAt: number; reload: () => Promise<void> }) {
  const [reply, setReply] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const where = thread.line !== null ? `${thread.path}:${thread.line}` : thread.path;
  const act = async (run: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await run();
      after?.();
      await reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <li className="pr-thread" data-thread={thread.id}>
      <div className="row">
        <strong>{where}</strong>
        {thread.resolved && <span className="tag">Resolved</span>}
        {thread.outdated && <span className="tag">Outdated</span>}
      </div>
      <ul>{thread.comments.map((c) => <Comment key={c.id || c.createdAt} c={c} readAt={readAt} />)}</ul>
      {reply === null ? (
        <div className="row">
          <Button onClick={() => setReply("")}>Reply</Button>
          <Button disabled={busy} onClick={() => void act(() => prCommands.resolveReviewThread(path, thread.id, !thread.resolved))}>
            {thread.resolved ? "Reopen thread" : "Resolve thread"}
          </Button>
        </div>
      ) : (
        <div className="pr-reply">
          <TextField multiline label={`Reply in ${thread.path}`} hideLabel aria-label={`Reply in ${thread.path}`} rows={3} value={reply}
            onChange={(e) => setReply(e.currentTarget.value)} />
          <div className="row">
            <Button variant="primary" disabled={busy || reply.trim() === ""}
              onClick={() => void act(() => prCommands.replyToReviewThread(path, thread.id, reply), () => setReply(null))}>
              {busy ? "Sending…" : "Reply"}
            </Button>
            <Button disabled={busy} onClick={() => setReply(null)}>Cancel</Button>
          </div>
        </div>
      )}
      {error && <p className="field-error" role="alert">{error}</p>}
    </li>
  );
}

export function DiscussionTab({ path, number }: { path: string; number: number }) {
  const entry = useStore(prStore.store).discussions[path];
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const reload = () => prStore.loadDiscussion(path, number);

  const comment = async () => {
    setSending(true);
    setError(null);
    try {
      await prCommands.commentOnPullRequest(path, number, text);
      setText("");
      toastInfo("Comment posted");
      await reload();
    } catch (e) {
      setError(`Could not post the comment: ${errorText(e)}`);
    } finally {
      setSending(false);
    }
  };

  const d = entry?.discussion ?? null;
  const items = d ? conversation(d) : [];
  return (
    <section className="pr-discussion" aria-label="Discussion">
      <TextField multiline label="Add a comment" placeholder="Leave a comment" rows={3} value={text} onChange={(e) => setText(e.currentTarget.value)} />
      <Button variant="primary" disabled={sending || text.trim() === ""} onClick={() => void comment()}>
        {sending ? "Sending…" : "Comment"}
      </Button>
      {error && <p className="field-error" role="alert">{error}</p>}
      {!entry && <p className="hint">Reading the conversation…</p>}
      {entry?.error && <p className="field-error" role="alert">Could not read the conversation: {entry.error}</p>}
      {d && items.length === 0 && d.threads.length === 0 && <EmptyState text="No comments yet." />}
      {d && d.threads.length > 0 && (
        <>
          <h3>Inline threads</h3>
          <ul>{d.threads.map((t) => <Thread key={t.id} path={path} thread={t} readAt={entry!.readAt} reload={reload} />)}</ul>
        </>
      )}
      {items.length > 0 && (
        <>
          <h3>Conversation</h3>
          <ul>
            {items.map((item, i) =>
              item.kind === "comment" ? (
                <Comment key={`c${i}`} c={item.comment} readAt={entry!.readAt} />
              ) : (
                <li key={`r${i}`} className="pr-comment" data-review={item.review.verdict}>
                  <div className="hint">
                    {item.review.author} {VERDICT_PHRASES[item.review.verdict]} · {ageText(item.review.submittedAt, entry!.readAt)}
                  </div>
                  {item.review.body.trim() !== "" && <Body text={item.review.body} />}
                </li>
              ),
            )}
          </ul>
        </>
      )}
    </section>
  );
}
