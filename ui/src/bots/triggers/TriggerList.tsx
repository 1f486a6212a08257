// The list screen: the bot's triggers with their switches, and the latest runs.
import { Plus, Trash2 } from "lucide-react";
import { Button } from "../../components/Button";
import { Switch } from "../../components/fields";
import { Menu } from "../../components/Menu";
import type { BotTriggerView, TriggerRunView, TriggerView } from "../../ipc/generated";
import { EVENT_LABELS, RUN_STATE_LABELS, triggerSummary, usableSources } from "./trigger_rules";

type Props = {
  view: BotTriggerView;
  busy: boolean;
  commentRepos: string[];
  onNew: () => void;
  onEdit: (row: TriggerView) => void;
  onRemove: (row: TriggerView) => void;
  onEnable: (row: TriggerView, enabled: boolean) => void;
  /// Called with the run's conversation key, as the store wrote it.
  onOpenConversation: (conversation: string) => void;
};

const RunState = ({ run }: { run: TriggerRunView }) => (
  <span className={`badge trigger-run-${run.status}`}>{RUN_STATE_LABELS[run.status]}</span>
);
const RunTime = ({ run }: { run: TriggerRunView }) => (
  <time className="hint" dateTime={new Date(run.at * 1000).toISOString()}>{new Date(run.at * 1000).toLocaleString()}</time>
);

function RunRow({ run, name, onOpen }: { run: TriggerRunView; name: string | null; onOpen: (conversation: string) => void }) {
  return (
    <li className="trigger-run">
      <RunState run={run} />
      <span>{name ? `${name} · ${EVENT_LABELS[run.event]}` : EVENT_LABELS[run.event]}</span>
      <RunTime run={run} />
      {run.detail && <span className="hint trigger-run-detail">{run.detail}</span>}
      {run.conversation && <Button variant="link" onClick={() => onOpen(run.conversation!)}>Open conversation</Button>}
    </li>
  );
}

/// A trigger's newest run (the runs come newest first), or that it has not run.
function LastRun({ run }: { run: TriggerRunView | undefined }) {
  if (!run) return <span className="hint trigger-row-last">Not run yet</span>;
  return <span className="trigger-row-last"><RunState run={run} /> <span className="hint">Last run</span> <RunTime run={run} /></span>;
}

export function TriggerList({ view, busy, commentRepos, onNew, onEdit, onRemove, onEnable, onOpenConversation }: Props) {
  const usable = usableSources(view.sources);
  const n = view.triggers.length;
  const newButton = <Button icon={Plus} disabled={usable.length === 0} onClick={onNew}>New trigger</Button>;
  return (
    <div className="trigger-list">
      {usable.length > 0 && usable.every((s) => !s.active) && (
        <p className="hint" role="note">All available sources are paused. Enable a source under Connections before enabling a trigger.</p>
      )}
      {n === 0 ? (
        usable.length === 0 ? <p className="hint">Add a signed webhook or GitHub event webhook under Connections first.</p> : (
          <div className="trigger-empty">
            <p>No triggers yet.</p>
            <p className="hint">Start with an event and write what the bot should do.</p>
            {newButton}
          </div>
        )
      ) : (
        <>
          <div className="trigger-list-head">
            <span>{n === 1 ? "1 trigger" : `${n} triggers`}</span>
            {newButton}
          </div>
          <ul className="trigger-rows">
            {view.triggers.map((t) => {
              const source = view.sources.find((s) => s.id === t.config.sourceId);
              const blocked = !t.enabled && !source?.active;
              return (
                <li key={t.id} className="trigger-row">
                  <button type="button" className="trigger-row-main" onClick={() => onEdit(t)}>
                    <span className="trigger-row-name">{t.config.name}</span>
                    <span className="hint">{triggerSummary(t.config, view.sources, commentRepos)}</span>
                    <LastRun run={view.runs.find((r) => r.triggerId === t.id)} />
                  </button>
                  <Switch label={`${t.enabled ? "Enabled" : "Paused"}`} checked={t.enabled} disabled={busy || blocked}
                    aria-label={`Enable ${t.config.name}`} onCheckedChange={(on) => onEnable(t, on)} />
                  <Menu label={`Trigger actions: ${t.config.name}`} items={[{ label: "Remove trigger", icon: Trash2, onSelect: () => onRemove(t) }]} />
                </li>
              );
            })}
          </ul>
        </>
      )}
      {view.runs.length > 0 && (
        <section className="trigger-runs" aria-label="Latest runs">
          <h4>Latest runs</h4>
          <ul>
            {view.runs.map((r) => (
              <RunRow key={r.id} run={r} name={view.triggers.find((t) => t.id === r.triggerId)?.config.name ?? null} onOpen={onOpenConversation} />
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
