// The MCP calls a bot made that wait for the person, as cards in the chat:
// the server with where it is reached, the tool and the exact arguments, with
// Approve once and Deny; a shell command shows as the command line it runs;
// one held before a restart says it lapsed.
import { useEffect, useState } from "react";
import { Button } from "../components/Button";
import { errorText } from "../ipc/ipc-result";
import { approvalsApi, onApprovalsChanged, type ApprovalDecision, type ConversationRef, type PendingView } from "./approvals_api";

// The gate holds a bot's shell commands as the "Bash" tool of Tarn's own actions server.
const ACTIONS_SERVER = "tarn-actions";
const SHELL_TOOL = "Bash";

const isCommand = (call: PendingView) => call.server === ACTIONS_SERVER && call.tool === SHELL_TOOL;

/// A held shell command's line and its other arguments (pretty JSON, "" when there are none); null for another call,
/// or for a command whose arguments hold no command line.
export function heldCommand(call: PendingView): { line: string; rest: string } | null {
  if (!isCommand(call)) return null;
  let input: unknown;
  try {
    input = JSON.parse(call.argumentsText);
  } catch {
    return null;
  }
  if (typeof input !== "object" || input === null || Array.isArray(input)) return null;
  const { command, ...rest } = input as Record<string, unknown>;
  if (typeof command !== "string") return null;
  return { line: command, rest: Object.keys(rest).length > 0 ? JSON.stringify(rest, null, 2) : "" };
}

/// The two answers of a held call, and the failure of the last one.
function Answers({ answer }: { answer: (decision: ApprovalDecision) => Promise<void> }) {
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
    <>
      <div className="drawer-actions">
        <Button disabled={busy} onClick={() => void run("approve")}>Approve once</Button>
        <Button variant="danger" disabled={busy} onClick={() => void run("reject")}>Deny</Button>
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
    </>
  );
}

/// One held call with its two answers.
export function HeldCallCard({ call, answer }: { call: PendingView; answer: (decision: ApprovalDecision) => Promise<void> }) {
  const command = heldCommand(call);
  if (command) {
    return (
      <li className="chat-message held-call held-command" aria-label="Held command" data-held-id={call.id}>
        <p className="chat-note">The bot wants to run a command. It runs once you approve it, and only once.</p>
        <pre className="held-call-command" aria-label="Command">{command.line}</pre>
        {command.rest && <pre className="held-call-arguments" aria-label="Other arguments">{command.rest}</pre>}
        <Answers answer={answer} />
      </li>
    );
  }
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
      <Answers answer={answer} />
    </li>
  );
}

/// A call held before Tarn restarted: it can no longer run, so the card says how to ask again.
export function LapsedCallCard({ call, botName, dismiss }: { call: PendingView; botName: string; dismiss: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      await dismiss();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <li className="chat-message held-call held-call-lapsed" aria-label={isCommand(call) ? "Lapsed command" : `Lapsed call ${call.server}/${call.tool}`}
      data-held-id={call.id}>
      {isCommand(call) ? (
        <p className="chat-note">
          {botName} asked to run a command, but Tarn restarted before you answered, so the request lapsed and the
          command did not run. To ask again, tell {botName} to run it again.
        </p>
      ) : (
        <p className="chat-note">
          {botName} asked to call the MCP tool {call.tool} of {call.server}, but Tarn restarted before you answered, so the
          request lapsed and the call did not run. To ask again, tell {botName} to make the call again.
        </p>
      )}
      <div className="drawer-actions">
        <Button disabled={busy} onClick={() => void run()}>Dismiss</Button>
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
    </li>
  );
}

/// The held calls of a bot thread, read again whenever they change; those an earlier run held show as lapsed.
export function HeldCalls({ bot, botName, thread }: { bot: string; botName: string; thread: string }) {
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
      {calls.map((call) => {
        const answer = async (decision: ApprovalDecision) => {
          await approvalsApi.answer(bot, conversation, call.id, decision);
          setCalls((now) => now.filter((c) => c.id !== call.id));
        };
        return call.lapsed
          ? <LapsedCallCard key={call.id} call={call} botName={botName} dismiss={() => answer("reject")} />
          : <HeldCallCard key={call.id} call={call} answer={answer} />;
      })}
    </>
  );
}
