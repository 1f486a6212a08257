// The actions on a pull request: merging now (after a confirmation in
// place) or automatically by a chosen method, the draft state, closing and
// reopening. Every action is bound to the head commit the view shows.
import { useEffect, useState } from "react";
import { errorText } from "../ipc/ipc-result";
import { useStore } from "../lib/store";
import { toastInfo } from "../toasts/toasts";
import { prCommands, type MergeMethod, type PullRequest, type PullRequestAction } from "./pr_api";
import { actionNotice, canAutoMerge, canMergeNow, METHOD_LABELS, offeredMethods, statusSentence } from "./pr_logic";
import { prStore } from "./pr_store";
import { Button } from "../components/Button";
import { Select } from "../components/fields";

export function PullRequestActions(props: { path: string; pr: PullRequest; full: boolean; onDone: () => Promise<void> }) {
  const { path, pr, full } = props;
  const [methods, setMethods] = useState<MergeMethod[] | "failed" | undefined>(undefined);
  const [method, setMethod] = useState<MergeMethod | null>(null);
  const [confirming, setConfirming] = useState(false);
  const running = useStore(prStore.store).acting[path] === true;
  const [error, setError] = useState<string | null>(null);
  const open = pr.state === "open";

  useEffect(() => {
    if (!open) return;
    let gone = false;
    setMethods(undefined);
    prCommands.getMergeMethods(path).then((m) => !gone && setMethods(m), () => !gone && setMethods("failed"));
    return () => {
      gone = true;
    };
  }, [path, pr.number, open]);

  const offered = offeredMethods(methods);
  const chosen = method && offered.includes(method) ? method : offered[0] ?? null;

  const run = async (action: PullRequestAction) => {
    if (prStore.store.get().acting[path]) return;
    prStore.setActing(path, true);
    setError(null);
    setConfirming(false);
    try {
      await prCommands.runPullRequestAction(path, pr.number, action, pr.headSha);
      toastInfo(actionNotice(action));
      await props.onDone();
    } catch (e) {
      setError(`Could not complete the action: ${errorText(e)}`);
    } finally {
      prStore.setActing(path, false);
    }
  };

  if (pr.state === "merged") return null;
  if (pr.state === "closed") {
    return (
      <div className="pr-actions">
        <Button disabled={running} onClick={() => void run({ kind: "reopen" })}>Reopen pull request</Button>
        {error && <p className="field-error" role="alert">{error}</p>}
      </div>
    );
  }
  const mergeNow = canMergeNow(pr);
  const auto = canAutoMerge(pr);
  return (
    <div className="pr-actions">
      {pr.isDraft ? (
        <Button disabled={running} onClick={() => void run({ kind: "markReady" })}>Ready for review</Button>
      ) : (
        <>
          <Select label="Merge method" hideLabel aria-label="Merge method" value={chosen ?? ""} disabled={running || (!mergeNow && !auto) || chosen === null}
            options={offered.map((m) => ({ value: m, label: METHOD_LABELS[m] }))} onChange={(e) => setMethod(e.currentTarget.value as MergeMethod)} />
          {confirming ? (
            <div className="pr-confirm" onKeyDown={(e) => e.key === "Escape" && (e.stopPropagation(), setConfirming(false))}>
              <p>Merges #{pr.number} into {pr.baseBranch}. This cannot be undone from here.</p>
              <div className="row">
                <Button variant="primary" autoFocus disabled={running || chosen === null}
                  onClick={() => chosen && void run({ kind: "merge", method: chosen, auto: false })}>Confirm merge</Button>
                <Button onClick={() => setConfirming(false)}>Cancel</Button>
              </div>
            </div>
          ) : (
            <Button variant="primary" disabled={running || !mergeNow || chosen === null}
              title={mergeNow ? undefined : statusSentence(pr)?.text} onClick={() => setConfirming(true)}>Merge now</Button>
          )}
          {full && pr.autoMerge && <p className="hint">Auto-merge is on: GitHub merges it once the requirements pass.</p>}
          {full && !pr.autoMerge && auto && (
            <Button disabled={running || chosen === null}
              onClick={() => chosen && void run({ kind: "merge", method: chosen, auto: true })}>Enable auto-merge</Button>
          )}
        </>
      )}
      {full && !pr.isDraft && <Button disabled={running} onClick={() => void run({ kind: "markDraft" })}>Convert to draft</Button>}
      {full && <Button disabled={running} onClick={() => void run({ kind: "close" })}>Close pull request</Button>}
      {error && <p className="field-error" role="alert">{error}</p>}
    </div>
  );
}
