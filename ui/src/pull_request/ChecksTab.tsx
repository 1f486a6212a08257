// The Checks tab: failed checks first, each with its state, its link and,
// for a GitHub Actions job, the end of its log; and the hand-over of the
// failing checks to an agent.
import { useEffect, useRef, useState } from "react";
import { FIX_HINT } from "../agents/fix_with_ai";
import { startFixWithAi, useFixAgent } from "../agents/fix_with_ai_action";
import { errorText } from "../ipc/ipc-result";
import { toastError } from "../toasts/toasts";
import { prCommands, type CheckLog, type PullRequest, type PullRequestCheck } from "./pr_api";
import { CHECK_WORDS, fixChecksPrompt, isActionsJobLink, orderChecks } from "./pr_logic";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";

const MARKS: Record<PullRequestCheck["state"], string> = { passed: "✓", failed: "✕", pending: "●", skipped: "–" };

type LogState = { status: "loading" } | { status: "ready"; log: CheckLog } | { status: "error"; message: string };

export async function openLink(url: string): Promise<void> {
  try {
    await prCommands.openLink(url);
  } catch (e) {
    toastError("Could not open the link", errorText(e));
  }
}

function CheckRow({ path, check }: { path: string; check: PullRequestCheck }) {
  const [log, setLog] = useState<LogState | null>(null);
  const pre = useRef<HTMLPreElement>(null);
  // The end of a log is where a failure shows: open it scrolled there.
  useEffect(() => {
    if (pre.current) pre.current.scrollTop = pre.current.scrollHeight;
  }, [log]);
  const toggle = async () => {
    if (log) return setLog(null);
    setLog({ status: "loading" });
    try {
      setLog({ status: "ready", log: await prCommands.getCheckLog(path, check.detailsUrl!, check.state === "failed") });
    } catch (e) {
      setLog({ status: "error", message: errorText(e) });
    }
  };
  return (
    <li className="pr-check" data-check={check.name} data-state={check.state}>
      <div className="row">
        <span className={`mark mark-${check.state}`} aria-hidden="true">{MARKS[check.state]}</span>
        <span className="check-name">{check.name}</span>
        <span className="check-state">{CHECK_WORDS[check.state]}</span>
        {isActionsJobLink(check.detailsUrl) && (
          <Button variant="link" aria-expanded={log !== null} onClick={() => void toggle()}>
            {log ? "Hide log" : "Log"}
          </Button>
        )}
        {check.detailsUrl && <Button variant="link" onClick={() => void openLink(check.detailsUrl!)}>Open</Button>}
      </div>
      {log?.status === "loading" && <p className="hint">Reading the log…</p>}
      {log?.status === "error" && <p className="field-error" role="alert">Could not read the log: {log.message}</p>}
      {log?.status === "ready" && (
        <div className="check-log">
          {log.log.truncated && <p className="hint">Only the end of the log is shown.</p>}
          {log.log.text ? <pre ref={pre} data-check-log>{log.log.text}</pre> : <p className="hint">The log is empty.</p>}
        </div>
      )}
    </li>
  );
}

export function ChecksTab({ path, pr, branch }: { path: string; pr: PullRequest; branch: string }) {
  const agent = useFixAgent();
  const [starting, setStarting] = useState(false);
  const failed = pr.checks.some((c) => c.state === "failed");

  const fix = async () => {
    setStarting(true);
    try {
      await startFixWithAi(path, fixChecksPrompt(pr, branch));
    } finally {
      setStarting(false);
    }
  };

  return (
    <section className="pr-checks" aria-label="Checks">
      <h3>Checks</h3>
      {pr.checks.length === 0 && <EmptyState text="No checks on this pull request." />}
      <ul>{orderChecks(pr.checks).map((c, i) => <CheckRow key={`${c.name}:${i}`} path={path} check={c} />)}</ul>
      {failed && agent && (
        <Button title={FIX_HINT} disabled={starting} onClick={() => void fix()}>
          Fix broken checks
        </Button>
      )}
    </section>
  );
}
