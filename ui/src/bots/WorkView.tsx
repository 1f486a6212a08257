// The drawer's Work tab: what the bot delegated to agent workers, each task
// with its status, where it runs and its latest reports, and which of the
// workers it started still run. Read when shown and on Refresh.
import { useCallback, useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { Button } from "../components/Button";
import { EmptyState } from "../components/EmptyState";
import { errorText } from "../ipc/ipc-result";
import { useFirstRead } from "./drawer_reads";
import { workApi, WORK_STATUS_LABELS, type BotWorkItem, type WorkerRow } from "./work_api";

function WorkItem({ item }: { item: BotWorkItem }) {
  return (
    <li className="work-item" data-status={item.status}>
      <div className="work-item-head">
        <strong>{item.role}</strong>
        <span className="work-status">{WORK_STATUS_LABELS[item.status]}</span>
      </div>
      <p className="work-task">{item.task}</p>
      {item.acceptance && <p className="work-acceptance">Done when: {item.acceptance}</p>}
      <p className="work-where" title={item.executionWorktree}>{item.executionWorktree}</p>
      {item.reports.length > 0 && (
        <ul className="work-reports" aria-label={`Reports of ${item.role}`}>
          {item.reports.map((r) => <li key={r.id} data-kind={r.kind}>{r.body}</li>)}
        </ul>
      )}
    </li>
  );
}

/// The bot's delegated work and its workers.
export function WorkView({ bot }: { bot: string }) {
  const [items, setItems] = useState<BotWorkItem[] | null>(null);
  const [workers, setWorkers] = useState<WorkerRow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const reads = useRef(0);
  const load = useCallback(() => {
    const read = ++reads.current;
    Promise.all([workApi.work(bot), workApi.workers(bot)]).then(
      ([work, started]) => {
        if (read !== reads.current) return;
        setItems(work);
        setWorkers(started);
        setError(null);
      },
      (e) => read === reads.current && setError(errorText(e)),
    );
  }, [bot]);
  useEffect(load, [load]);
  useFirstRead(items !== null || error !== null);
  const running = workers.filter((w) => w.running).length;
  return (
    <section className="drawer-section work-view" aria-label="Work">
      <div className="work-view-head">
        <h3>Work</h3>
        <Button icon={RefreshCw} onClick={load}>Refresh</Button>
      </div>
      {error && <p className="field-error" role="alert">{error}</p>}
      {/* The line the empty list takes, held while it is read. */}
      {items === null && !error && <EmptyState text="Loading work…" />}
      {items && items.length === 0 && <EmptyState text="This bot has not delegated any work yet." />}
      {items && items.length > 0 && (
        <>
          <p className="work-workers" role="status">
            {running === 1 ? "1 worker running" : `${running} workers running`} of {workers.length} started
          </p>
          <ul className="work-items">{items.map((item) => <WorkItem key={item.id} item={item} />)}</ul>
        </>
      )}
    </section>
  );
}
