// The unfinished turns of the shown thread under its conversation: messages
// sending or queued, an interrupted one to retry, and the reply being written
// with the steps its run takes.
import { RotateCcw, X } from "lucide-react";
import { Button } from "../components/Button";
import type { ActivityKind, ActivityOutcome, ActivityRun, BotDetail, TurnRecord } from "./bots_api";
import { act } from "./act";
import { HeldCalls } from "./HeldCallCard";
import { liveText, type BotsState } from "./bots_store";
import { bots } from "./instance";

const KIND: Record<ActivityKind, string> = {
  read: "Reading", search: "Searching", edit: "Editing", command: "Running a command", worker: "Working with a worker",
  review: "Reviewing", tool: "Using a tool",
};
const OUTCOME: Record<ActivityOutcome, string> = {
  running: "running", finished: "done", failed: "failed", stopped: "stopped", interrupted: "interrupted",
};

/// What the row of a turn says, with its one action.
export function TurnStatus({ turn }: { turn: TurnRecord }) {
  const id = turn.question.id;
  if (turn.state === "queued") {
    return (
      <p className="chat-note turn-state">
        Queued
        <Button variant="quiet" icon={X} onClick={() => act("Could not take the message out of the queue", () => bots.cancel(id))}>Cancel</Button>
      </p>
    );
  }
  if (turn.state === "interrupted") {
    return (
      <p className="chat-note turn-state">
        The answer was interrupted
        <Button variant="quiet" icon={RotateCcw} onClick={() => act("Could not retry the message", () => bots.retry(id))}>Retry</Button>
      </p>
    );
  }
  return <p className="chat-note turn-state">Answering…</p>;
}

/// The steps of one activity run, the earlier ones left out counted.
export function RunSteps({ run }: { run: ActivityRun }) {
  if (run.steps.length === 0 && run.omitted === 0) return null;
  return (
    <ol className="chat-activity" aria-label="Activity">
      {run.omitted > 0 && <li className="chat-note">{run.omitted === 1 ? "1 earlier step" : `${run.omitted} earlier steps`}</li>}
      {run.steps.map((step) => (
        <li key={step.id} className={`activity-step step-${step.state}`}>
          {KIND[step.kind]} <span className="step-state">{OUTCOME[step.state]}</span>
        </li>
      ))}
    </ol>
  );
}

/// Rows after the stored messages: every turn whose question is not among them, then the live reply.
export function ChatTurns({ state: s, bot, stored }: { state: BotsState; bot: BotDetail; stored: ReadonlySet<string> }) {
  const pending = s.turns.filter((t) => !stored.has(t.question.id));
  const listed = new Set(s.turns.map((t) => t.question.id));
  const sending = s.sending.filter((x) => !listed.has(x.turn) && !stored.has(x.turn));
  const text = liveText(s);
  const answering = text !== "" || s.turns.some((t) => t.state === "running");
  const runs = s.activity.filter((r) => r.state === "running" && r.author === bot.id);
  return (
    <>
      {pending.map((t) => (
        <li key={t.question.id} className={`chat-message author-user turn-${t.state}`} data-message-id={t.question.id}>
          <div className="chat-meta"><span className="chat-author">You</span></div>
          {t.question.text && <div className="chat-text">{t.question.text}</div>}
          {t.question.image && <p className="chat-note">{t.question.image.name}</p>}
          <TurnStatus turn={t} />
        </li>
      ))}
      {sending.map((x) => (
        <li key={x.turn} className="chat-message author-user turn-sending">
          <div className="chat-meta"><span className="chat-author">You</span></div>
          {x.text && <div className="chat-text">{x.text}</div>}
          {x.image && <p className="chat-note">{x.image}</p>}
          <p className="chat-note turn-state">Sending…</p>
        </li>
      ))}
      {s.threadId && <HeldCalls bot={bot.id} botName={bot.name} thread={s.threadId} />}
      {answering && (
        <li className="chat-message author-bot live-reply" aria-label="Reply being written" aria-busy="true">
          <div className="chat-meta"><span className="chat-author">{bot.name}</span></div>
          {text && <div className="chat-text">{text}</div>}
          {runs.map((r) => <RunSteps key={r.id} run={r} />)}
          {!text && <p className="chat-note">Writing…</p>}
        </li>
      )}
    </>
  );
}
