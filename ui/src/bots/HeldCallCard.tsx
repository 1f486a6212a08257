// The MCP calls a bot made that wait for the person, as cards in the chat:
// the server with where it is reached, the tool and the exact arguments, with
// Approve once and Deny.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { errorText } from "../ipc/ipc-result";
import { approvalsApi, onApprovalsChanged, type ApprovalDecision, type ConversationRef, type PendingView } from "./approvals_api";

/// One held call with its two answers.
export function HeldCallCard({ call, answer }: { call: PendingView; answer: (decision: ApprovalDecision) => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (decision: ApprovalDecision) => {
    setBusy(true);
    setError(null);
    try {
      await answer(decision);
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <li className="chat-message held-call" aria-label={`Held call ${call.server}/${call.tool}`} data-held-id={call.id}>
      <p className="chat-note">The bot wants to call an MCP tool. It runs once you approve it, and only once.</p>
      <dl className="held-call-fields">
        <dt>Server</dt>
        <dd className="held-call-server">{call.server}{call.target && <span className="held-call-target"> · {call.target}</span>}</dd>
        <dt>Tool</dt>
        <dd className="held-call-tool">{call.tool}</dd>
        <dt>Connection</dt>
        <dd className="held-call-fingerprint">{call.fingerprint}</dd>
      </dl>
      <pre className="held-call-arguments" aria-label="Arguments">{call.argumentsText}</pre>
      <div className="drawer-actions">
        <Button disabled={busy} onClick={() => void run("approve")}>Approve once</Button>
        <Button variant="danger" disabled={busy} onClick={() => void run("reject")}>Deny</Button>
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
    </li>
  );
}

/// The held calls of a bot thread, read again whenever they change.
export function HeldCalls({ bot, thread }: { bot: string; thread: string }) {
  const [calls, setCalls] = useState<PendingView[]>([]);
  const conversation: ConversationRef = { kind: "thread", id: thread };
  useEffect(() => {
    let live = true;
    const read = () =>
      approvalsApi.pending(bot, { kind: "thread", id: thread }).then((c) => { if (live) setCalls(c ?? []); }, () => undefined);
    setCalls([]);
    void read();
    const stop = onApprovalsChanged((change) => {
      if (change.bot === bot && change.conversation.kind === "thread" && change.conversation.id === thread) void read();
    });
    return () => { live = false; stop(); };
  }, [bot, thread]);
  return (
    <>
      {calls.map((call) => (
        <HeldCallCard key={call.id} call={call} answer={async (decision) => {
          await approvalsApi.answer(bot, conversation, call.id, decision);
          setCalls((now) => now.filter((c) => c.id !== call.id));
        }} />
      ))}
    </>
  );
}
